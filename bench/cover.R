# Times the native cover step against its floor: one streaming pass over the
# n x n distance matrix with one comparison per entry.
#
#   Rscript bench/cover.R [n]        (needs quorvel installed)

suppressPackageStartupMessages(library(quorvel))

args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args) > 0) as.integer(args[1]) else 5000L
reps <- 21L

# Two floors: the plain loop, and the same pass counted with the compiler's
# vector types as the routine counts, which shows the routine's own overhead.
Rcpp::sourceCpp(code = '
#include <Rcpp.h>
#include <cstring>
// [[Rcpp::export]]
double floor_plain(Rcpp::NumericMatrix d, Rcpp::NumericVector r) {
  const R_xlen_t n = d.nrow();
  const double* x = REAL(d);
  const double* rad = REAL(r);
  double total = 0;
  for (R_xlen_t i = 0; i < n; ++i) {
    const double* col = x + i * n;
    const double ri = rad[i];
    int c0 = 0, c1 = 0, c2 = 0, c3 = 0;
    R_xlen_t j = 0;
    for (; j + 4 <= n; j += 4) {
      c0 += ri > col[j];
      c1 += ri > col[j + 1];
      c2 += ri > col[j + 2];
      c3 += ri > col[j + 3];
    }
    for (; j < n; ++j) c0 += ri > col[j];
    total += c0 + c1 + c2 + c3;
  }
  return total;
}
typedef double double2 __attribute__((vector_size(16)));
typedef long long int2 __attribute__((vector_size(16)));
// [[Rcpp::export]]
double floor_vector(Rcpp::NumericMatrix d, Rcpp::NumericVector r) {
  const R_xlen_t n = d.nrow();
  const double* x = REAL(d);
  const double* rad = REAL(r);
  double total = 0;
  for (R_xlen_t i = 0; i < n; ++i) {
    const double* col = x + i * n;
    const double2 rr = {rad[i], rad[i]};
    int2 a = {0, 0}, b = {0, 0};
    R_xlen_t j = 0;
    for (; j + 4 <= n; j += 4) {
      double2 u, v;
      std::memcpy(&u, col + j, sizeof u);
      std::memcpy(&v, col + j + 2, sizeof v);
      a -= (int2)(rr > u);
      b -= (int2)(rr > v);
    }
    a += b;
    long long count = a[0] + a[1];
    for (; j < n; ++j) count += rad[i] > col[j];
    total += count;
  }
  return total;
}')

elapsed <- function(f) {
  t0 <- Sys.time(); f(); as.double(Sys.time() - t0, units = "secs")
}

# The floors and the routine run in turn, so that a change in the machine's
# speed during the run touches all alike; a ratio is the median of the ratios
# within a turn.
turn_times <- function(fs) {
  for (f in fs) f()  # warm up
  t <- vapply(seq_len(reps), function(i) vapply(fs, elapsed, 0), numeric(length(fs)))
  list(median = apply(t, 1, median),
       ratio = apply(t, 1, function(ti) median(t[nrow(t), ] / ti)))
}

set.seed(1)
x <- matrix(rnorm(n * 5), n)
d <- as.matrix(dist(x))

cases <- list(
  "(a) Gaussian, radii U[0.5, 1.5]" = runif(n, 0.5, 1.5),
  "(b) every ball catches only its centre" = rep(1e-12, n)
)
goals <- c(1.15, 1.5)

cat(sprintf("n = %d, median of %d runs\n", n, reps))
for (k in seq_along(cases)) {
  r <- cases[[k]]
  res <- quorvel:::cover_pcccd_cpp(n, d, r)
  t <- turn_times(list(plain = function() floor_plain(d, r),
                       vector = function() floor_vector(d, r),
                       cover = function() quorvel:::cover_pcccd_cpp(n, d, r)))
  ms <- 1e3 * t$median
  cat(sprintf("%s: %d centres\n", names(cases)[k], length(res$i_dominant)))
  cat(sprintf("  median ms: plain floor %.2f, vector floor %.2f, cover %.2f\n",
              ms[["plain"]], ms[["vector"]], ms[["cover"]]))
  cat(sprintf("  ratio to plain floor %.2f, to vector floor %.2f (goal <= %.2f)\n",
              t$ratio[["plain"]], t$ratio[["vector"]], goals[k]))
}
