# The public data sets with imbalanced classes of bench/benchmarks.R and
# bench/oob.R (mlbench, MASS, rpart; one class against the rest, the minority
# second; the large ones subsampled to 2000 stratified points).

mlbench_data <- function(name) {
  env <- new.env()
  utils::data(list = name, package = "mlbench", envir = env)
  env[[name]]
}

# One class against the rest, the minority second.
one_vs_rest <- function(x, labels, class, name) {
  list(x = as.matrix(x), y = factor(ifelse(labels == class, name, "rest"), c("rest", name)))
}

# A stratified subsample of n points.
subsample <- function(set, n, seed) {
  set.seed(seed)
  keep <- unlist(lapply(split(seq_along(set$y), set$y), function(i) {
    i[sample.int(length(i), round(n * length(i) / length(set$y)))]
  }))
  list(x = set$x[sort(keep), , drop = FALSE], y = set$y[sort(keep)])
}

data_sets <- function() {
  glass <- mlbench_data("Glass")
  glass_x <- glass[setdiff(names(glass), "Type")]
  vehicle <- mlbench_data("Vehicle")
  vowel <- mlbench_data("Vowel")
  satellite <- mlbench_data("Satellite")
  letters_all <- mlbench_data("LetterRecognition")
  ionosphere <- mlbench_data("Ionosphere")
  cancer <- stats::na.omit(mlbench_data("BreastCancer"))
  pima <- rbind(MASS::Pima.tr, MASS::Pima.te)
  birthwt <- MASS::birthwt
  list(
    "Pima (MASS)" = list(x = as.matrix(pima[setdiff(names(pima), "type")]), y = pima$type),
    "breast cancer (mlbench)" = list(
      x = sapply(cancer[2:10], function(v) as.numeric(as.character(v))), y = cancer$Class),
    "ionosphere (mlbench)" = list(
      x = cbind(V1 = as.numeric(ionosphere$V1 == "1"), as.matrix(ionosphere[3:34])),
      y = factor(ionosphere$Class, c("good", "bad"))),
    "birth weight (MASS)" = list(
      x = as.matrix(birthwt[c("age", "lwt", "race", "smoke", "ptl", "ht", "ui", "ftv")]),
      y = factor(birthwt$low, labels = c("normal", "low"))),
    "kyphosis (rpart)" = list(x = as.matrix(rpart::kyphosis[c("Age", "Number", "Start")]),
                              y = rpart::kyphosis$Kyphosis),
    "vehicle, van (mlbench)" = one_vs_rest(vehicle[1:18], vehicle$Class, "van", "van"),
    "glass, headlamps (mlbench)" = one_vs_rest(glass_x, glass$Type, "7", "headlamps"),
    "satellite, damp grey soil (mlbench, 2000)" = subsample(
      one_vs_rest(satellite[1:36], satellite$classes, "damp grey soil", "damp"), 2000, 1),
    "vowel, hid (mlbench)" = one_vs_rest(vowel[2:10], vowel$Class, "hid", "hid"),
    "glass, vehicle windows (mlbench)" = one_vs_rest(glass_x, glass$Type, "3", "vehicle"),
    "glass, containers (mlbench)" = one_vs_rest(glass_x, glass$Type, "5", "containers"),
    "letters, A (mlbench, 2000)" = subsample(
      one_vs_rest(letters_all[-1], letters_all$lettr, "A", "A"), 2000, 2)
  )
}
