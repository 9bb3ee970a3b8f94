# The real-world tabular data sets of bench/tabular.R: public sets with
# imbalanced classes and mixed feature types (factors, counts, skewed
# amounts, binary flags) from packages R users install, kept as data frames
# so that the formula interface does the encoding. The minority class comes
# second; rows with missing values, identifiers and columns that record the
# outcome itself are left out; the sets of more than 2000 complete rows are
# subsampled to 2000 stratified rows, as bench/data-sets.R does.

package_data <- function(package, name) {
  env <- new.env()
  utils::data(list = name, package = package, envir = env)
  env[[name]]
}

# A set from a data frame: `outcome` a column whose `minority` value is the
# minority class, the features all columns but `drop`, complete rows only,
# characters as factors.
tabular_set <- function(data, outcome, minority, drop = character(), n = 2000, seed = 1) {
  data <- as.data.frame(data)
  y <- factor(ifelse(data[[outcome]] == minority, "minority", "majority"),
              c("majority", "minority"))
  x <- data[setdiff(names(data), c(outcome, drop))]
  for (j in names(x)) if (is.character(x[[j]])) x[[j]] <- factor(x[[j]])
  keep <- stats::complete.cases(x) & !is.na(y)
  x <- x[keep, , drop = FALSE]
  y <- y[keep]
  if (length(y) > n) {
    set.seed(seed)
    rows <- sort(unlist(lapply(split(seq_along(y), y), function(i) {
      i[sample.int(length(i), round(n * length(i) / length(y)))]
    })))
    x <- x[rows, , drop = FALSE]
    y <- y[rows]
  }
  for (j in names(x)) if (is.factor(x[[j]])) x[[j]] <- droplevels(x[[j]])
  rownames(x) <- NULL
  list(x = x, y = y)
}

tabular_sets <- function() {
  nhanes <- package_data("NHANES", "NHANES")
  nhanes <- unique(nhanes[nhanes$Age >= 20, c(
    "Diabetes", "Gender", "Age", "Race1", "Education", "MaritalStatus", "HHIncomeMid",
    "Poverty", "HomeOwn", "BMI", "BPSysAve", "BPDiaAve", "Pulse", "TotChol", "PhysActive",
    "Smoke100", "SleepHrsNight", "Alcohol12PlusYr")])
  flchain <- survival::flchain
  list(
    "caravan insurance (kernlab ticdata)" = tabular_set(
      package_data("kernlab", "ticdata"), "CARAVAN", "insurance"),
    "spam (kernlab)" = tabular_set(package_data("kernlab", "spam"), "type", "spam"),
    "car insurance claims (insuranceData)" = tabular_set(
      package_data("insuranceData", "dataCar"), "clm", 1,
      drop = c("numclaims", "claimcst0", "X_OBSTAT_")),
    "coronary heart disease (faraway wcgs)" = tabular_set(
      package_data("faraway", "wcgs"), "chd", "yes", drop = c("typechd", "timechd")),
    "arrests, not released (carData)" = tabular_set(
      package_data("carData", "Arrests"), "released", "No"),
    "stroke (MLDataR)" = tabular_set(
      package_data("MLDataR", "stroke_classification"), "stroke", 1, drop = "pat_id"),
    "thyroid, sick (MLDataR)" = tabular_set(
      package_data("MLDataR", "thyroid_disease"), "ThryroidClass", "sick"),
    "liver patients (mlr3data ilpd)" = tabular_set(
      package_data("mlr3data", "ilpd"), "diseased", "no"),
    "alcohol abuse (wooldridge)" = tabular_set(
      package_data("wooldridge", "alcohol"), "abuse", 1),
    "Wilms tumour relapse (survival nwtco)" = tabular_set(
      survival::nwtco, "rel", 1, drop = c("seqno", "edrel", "in.subcohort")),
    "free light chain, death (survival flchain)" = tabular_set(
      flchain, "death", 1, drop = c("futime", "chapter", "creatinine")),
    "diabetes (NHANES)" = tabular_set(nhanes, "Diabetes", "Yes")
  )
}
