# Memory: before a large allocation, each path compares the bytes it will
# hold at its peak with the memory it may use, and fails at once with a
# classed error rather than let the system's out-of-memory killer end R
# (Linux overcommits, so a failed allocation is no warning: the first touch
# of the pages is what kills).

# Bytes of memory the system reports as available to this process: the
# least of Linux's MemAvailable and what a cgroup limit (a container's)
# leaves; on macOS the free and inactive pages; NA where R cannot learn it.
available_memory <- function() {
  if (file.exists("/proc/meminfo")) {
    info <- tryCatch(readLines("/proc/meminfo", warn = FALSE), error = function(e) character())
    line <- grep("^MemAvailable:", info, value = TRUE)
    if (length(line) == 0) return(NA_real_)
    have <- as.numeric(gsub("[^0-9]", "", line)) * 1024
    return(min(have, cgroup_room(), na.rm = TRUE))
  }
  if (Sys.info()[["sysname"]] == "Darwin") return(darwin_memory())
  NA_real_
}

# What an address-space limit (`ulimit -v`, RLIMIT_AS) leaves this process:
# the soft limit less the process's current size, or NA without one. R's
# allocations fail beyond it however much memory the system has.
address_room <- function(limits = "/proc/self/limits", status = "/proc/self/status") {
  read <- function(path) tryCatch(readLines(path, warn = FALSE), error = function(e) character())
  line <- grep("^Max address space", read(limits), value = TRUE)
  if (length(line) == 0) return(NA_real_)
  soft <- strsplit(trimws(sub("^Max address space", "", line)), "[[:space:]]+")[[1]][1]
  limit <- suppressWarnings(as.numeric(soft))
  if (is.na(limit)) return(NA_real_)
  size <- grep("^VmSize:", read(status), value = TRUE)
  used <- if (length(size) == 0) 0 else as.numeric(gsub("[^0-9]", "", size)) * 1024
  max(0, limit - used)
}

# What a cgroup's memory limit leaves (v2, then v1), or NA without one.
cgroup_room <- function() {
  read_number <- function(path) {
    if (!file.exists(path)) return(NA_real_)
    value <- suppressWarnings(as.numeric(readLines(path, n = 1, warn = FALSE)))
    if (length(value) == 0) NA_real_ else value
  }
  limit <- read_number("/sys/fs/cgroup/memory.max")
  used <- read_number("/sys/fs/cgroup/memory.current")
  if (is.na(limit)) {
    limit <- read_number("/sys/fs/cgroup/memory/memory.limit_in_bytes")
    used <- read_number("/sys/fs/cgroup/memory/memory.usage_in_bytes")
  }
  # An unlimited v1 cgroup reports a limit near 2^63.
  if (is.na(limit) || is.na(used) || limit >= 2^60) return(NA_real_)
  max(0, limit - used)
}

darwin_memory <- function() {
  stats <- tryCatch(suppressWarnings(system2("vm_stat", stdout = TRUE, stderr = FALSE)),
                    error = function(e) character())
  page <- suppressWarnings(as.numeric(sub(".*page size of ([0-9]+) bytes.*", "\\1", stats[1])))
  pages <- function(what) {
    line <- grep(paste0("^Pages ", what, ":"), stats, value = TRUE)
    if (length(line) == 0) 0 else as.numeric(gsub("[^0-9]", "", line))
  }
  if (length(stats) == 0 || is.na(page)) return(NA_real_)
  page * (pages("free") + pages("inactive") + pages("speculative"))
}

# The bounds on the bytes a computation may use, each named by what sets
# it: getOption("quorvel.memory") where set, else what the system reports
# as available; and what an address-space limit leaves. Unknown ones are
# left out.
memory_bounds <- function() {
  given <- getOption("quorvel.memory")
  if (!is.null(given) &&
        (!is.numeric(given) || length(given) != 1 || is.na(given) || given <= 0)) {
    abort("`options(quorvel.memory = )` must be a number of bytes, such as 4e9")
  }
  bounds <- c(if (is.null(given)) c(system = available_memory()) else c(option = as.double(given)),
              address = address_room())
  bounds[!is.na(bounds)]
}

# The bytes a computation may use (NA: unknown, no limit).
usable_memory <- function() {
  bounds <- memory_bounds()
  if (length(bounds) == 0) NA_real_ else min(bounds)
}

small_peak <- 2^26

# An error of class "quorvel_error_memory", before anything is allocated,
# when `what` would hold more than `bytes` at its peak than may be used.
check_memory <- function(bytes, what, advice) {
  # A peak this small cannot exhaust a machine that runs R: the system is
  # not asked (reading its files, or on macOS starting vm_stat, would cost
  # a small fit more than the fit).
  if (bytes < small_peak && is.null(getOption("quorvel.memory"))) return(invisible(bytes))
  bounds <- memory_bounds()
  if (length(bounds) == 0 || bytes <= min(bounds)) return(invisible(bytes))
  source <- switch(names(bounds)[which.min(bounds)],
                   system = "as the system reports it",
                   option = "as getOption(\"quorvel.memory\") sets it",
                   address = "as the address-space limit, ulimit -v, leaves it")
  abort(sprintf("%s needs about %s of memory at its peak, but only %s is available (%s); %s",
                what, format_bytes(bytes), format_bytes(min(bounds)), source, advice),
        class = "quorvel_error_memory", fields = list(needed = bytes, available = min(bounds)))
}

# The value of `code`, with R's own failure to allocate (which an estimate
# can miss, and which says nothing of what was being built) raised as an
# error of class "quorvel_error_memory" naming `what`.
allocating <- function(code, what, advice) {
  withCallingHandlers(code, error = function(e) {
    # The outermost work names it (an ensemble, not its member's fit).
    said <- if (is.null(e$r_message)) conditionMessage(e) else e$r_message
    failed <- !is.null(e$r_message) ||
      (grepl("cannot allocate|memory exhausted", said) && !inherits(e, "quorvel_error"))
    if (failed) {
      abort(sprintf("%s ran out of memory (R: %s); %s", what, said, advice),
            class = "quorvel_error_memory", fields = list(r_message = said))
    }
  })
}

# Binary units (1 KiB = 1024 bytes), named as such.
format_bytes <- function(bytes) {
  units <- c("bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB")
  power <- max(0, min(length(units) - 1, floor(log(max(bytes, 1), 1024))))
  sprintf(if (power == 0) "%.0f %s" else "%.1f %s", bytes / 1024^power, units[power + 1])
}

# The advice for data whose classes are too large for a single cover.
ensemble_advice <- function() {
  paste("ensemble_cccd(x, y, sample_size = ) fits on samples of at most that many points per",
        "class, whatever the size of the data")
}

# The bytes of a fit of `method` on classes of `sizes` points in d features
# at its peak: its working set for the largest class (or, with `workers`
# classes fitted at once, the largest ones together) and the distance
# frame's copies of the data.
fit_peak <- function(method, sizes, d, workers = 1) {
  sizes <- sort(sizes[sizes > 0], decreasing = TRUE)
  n_all <- sum(sizes)
  class_part <- if (is.null(method$class_bytes)) 0 else
    sum(method$class_bytes(sizes[seq_len(min(workers, length(sizes)))], n_all))
  # And the blocks of the distance passes, bounded whatever the data.
  class_part + 3 * 8 * as.double(n_all) * d + 2^24
}

# How many of the plan's workers share this machine's memory, so that the
# caller counts their peaks together: all of a plan of processes here
# (multisession, multicore, callr, or a cluster of localhost), none of a
# cluster of other hosts or a scheduler's, whose jobs check their own
# machine's memory where they run (parallel_lapply() sends them the
# budget). Unknown plans count as here.
shared_workers <- function() {
  workers <- plan_workers()
  if (workers < 2) return(workers)
  strategy <- future::plan("next")
  if (inherits(strategy, c("multisession", "multicore", "callr", "mirai_multisession"))) {
    return(workers)
  }
  if (!inherits(strategy, "cluster")) {
    return(if (inherits(strategy, "batchtools")) 1L else workers)
  }
  hosts <- tryCatch(worker_hosts(eval(formals(strategy)$workers)), error = function(e) NULL)
  if (is.null(hosts)) workers else max(1L, sum(is_local_host(hosts)))
}

# The hosts of a cluster plan's `workers`: a number (here), host names, or
# a cluster of the parallel package (its nodes' hosts).
worker_hosts <- function(workers) {
  if (is.numeric(workers)) return(rep("localhost", workers))
  if (is.character(workers)) return(workers)
  if (inherits(workers, "cluster")) {
    return(vapply(workers, function(node) {
      if (is.null(node$host)) "localhost" else as.character(node$host)
    }, ""))
  }
  NULL
}

is_local_host <- function(hosts) {
  tolower(hosts) %in% c("localhost", "127.0.0.1", "::1", tolower(Sys.info()[["nodename"]]))
}

# A fit's peak as fit_inputs() takes it, before the features are copied
# (with the largest classes together where fit_classes() will fit them in
# parallel), and what it says of it.
fit_estimate <- function(method) {
  function(counts, d) {
    parallel <- parallel_classes(method, counts, sum(counts))
    fit_peak(method, counts, d, if (parallel) shared_workers() else 1)
  }
}
fit_what <- function(method) {
  function(counts) sprintf("A %s fit on classes of up to %d points", method$label, max(counts))
}

# The number of workers of the future plan (1 without future.apply).
plan_workers <- function() {
  if (!requireNamespace("future.apply", quietly = TRUE)) return(1L)
  workers <- future::nbrOfWorkers()
  if (!is.finite(workers) || workers < 1) 1L else as.integer(workers)
}

# The peak bytes of a method's work in a cross-validation fold, on training
# classes of `counts` points in d features and `test_rows` held-out points
# over `grid`, or of its refit (no held-out points), for a method fitted
# once on all its classes: its fit, with the fold's copies of the class
# working set (`fold_copies`, where its fold keeps more than a fit), and
# the held-out points' distances to the centres of a class (at most all
# its points) and their scaled copy, formed in blocks.
single_fit_peak <- function(method, counts, d, options, grid = NULL, test_rows = 0) {
  copies <- if (test_rows > 0 && !is.null(method$fold_copies)) {
    method$fold_copies(length(counts))
  } else {
    1
  }
  n <- max(counts)
  class_part <- if (is.null(method$class_bytes)) 0 else method$class_bytes(n, sum(counts))
  test_part <- if (test_rows > 0) 16 * as.double(test_rows) * n + 8 * 2^20 * 3 else 0
  fit_peak(method, counts, d) + (copies - 1) * class_part + test_part
}

# The bytes predict() holds for n new points of d features and k classes:
# the copies of the points (as given, matched, scaled, complete), the
# outputs and their conversions, and the scoring's blocks (measured on
# P-CCCD fits: 55 to 167 doubles per point; ensembles, whose members each
# take their columns, 144 to 269).
predict_bytes <- function(n, d, k, ensemble = FALSE) {
  8 * as.double(n) * ((if (ensemble) 13 else 7.5) * d + 18 * k)
}
