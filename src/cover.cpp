// The cover step of a pure and proper class cover catch digraph: catch
// counts for one class's balls, then a greedy choice of ball centres.

#include <Rcpp.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Catches are counted in blocks of this many rows, and the first and last
// block holding one is kept per column, so the greedy phase reads only the
// part of a column where its catches lie.
const R_xlen_t block_rows = 64;

// Rf_warning jumps instead of returning under options(warn = 2) or a
// tryCatch(warning = ) handler. Under unwind protection the jump becomes a C++
// exception: our frames unwind and free their storage, and the wrapper resumes
// the jump in R.
SEXP raise_warning(void* message) {
  Rf_warning("%s", static_cast<const char*>(message));
  return R_NilValue;
}

void warn_out_of_bounds(R_xlen_t index, R_xlen_t size) {
  char message[128];
  std::snprintf(message, sizeof message,
                "subscript out of bounds (index %lld >= vector size %lld)",
                static_cast<long long>(index), static_cast<long long>(size));
  Rcpp::unwindProtect(raise_warning, message);
}

// Start of column i, or null (with the warning) when the matrix has no such
// column: a missing column is never read.
const double* column_start(const double* data, R_xlen_t length, R_xlen_t n,
                           R_xlen_t i) {
  const R_xlen_t start = i * n;
  if (start >= length) {
    warn_out_of_bounds(start, length);
    return nullptr;
  }
  return data + start;
}

// Radius of point i; NaN (with the warning) when there is none, so that it
// catches nothing.
double radius_of(const double* radii, R_xlen_t m, R_xlen_t i) {
  if (i >= m) {
    warn_out_of_bounds(i, m);
    return NAN;
  }
  return radii[i];
}

// Number of x[j] below r in one full block; a fixed trip count lets the
// compiler vectorise it.
inline int count_block(const double* x, double r) {
  int count = 0;
  for (R_xlen_t j = 0; j < block_rows; ++j) count += r > x[j];
  return count;
}

}  // namespace

// [[Rcpp::export]]
Rcpp::List cover_pcccd_cpp(double cover_target, Rcpp::NumericMatrix dist_matrix,
                           Rcpp::NumericVector radii) {
  const R_xlen_t n = dist_matrix.nrow();
  const R_xlen_t length = Rf_xlength(dist_matrix);
  const R_xlen_t m = radii.size();
  const double* dist = REAL(dist_matrix);
  const double* rad = REAL(radii);

  std::vector<int> catch_count(n, 0);
  // Rows [scan_from[i], scan_to[i]) of column i hold all of its catches.
  std::vector<int> scan_from(n, 0), scan_to(n, 0);

  // Phase 1: what every ball catches.
  const R_xlen_t full_rows = n - n % block_rows;
  for (R_xlen_t i = 0; i < n; ++i) {
    const double* col = column_start(dist, length, n, i);
    const double r = radius_of(rad, m, i);
    if (col == nullptr || std::isnan(r)) continue;

    int count = 0;
    R_xlen_t from = -1, to = 0;
    for (R_xlen_t b = 0; b < full_rows; b += block_rows) {
      const int c = count_block(col + b, r);
      if (c > 0) {
        if (from < 0) from = b;
        to = b + block_rows;
        count += c;
      }
    }
    int tail = 0;
    for (R_xlen_t j = full_rows; j < n; ++j) tail += r > col[j];
    if (tail > 0) {
      if (from < 0) from = full_rows;
      to = n;
      count += tail;
    }
    catch_count[i] = count;
    scan_from[i] = static_cast<int>(from < 0 ? 0 : from);
    scan_to[i] = static_cast<int>(to);
  }

  // Phase 2: greedy centres. Counts are never recomputed and a covered point
  // ranks below every uncovered one, so the next centre is the first uncovered
  // point in one fixed order: count descending, index ascending (a stable
  // counting sort). Once all are covered, point 1 is taken.
  std::vector<int> order(n);
  {
    std::vector<R_xlen_t> slot(n + 2, 0);
    for (R_xlen_t i = 0; i < n; ++i) ++slot[n - catch_count[i] + 1];
    for (R_xlen_t k = 1; k <= n; ++k) slot[k] += slot[k - 1];
    for (R_xlen_t i = 0; i < n; ++i)
      order[slot[n - catch_count[i]]++] = static_cast<int>(i);
  }

  std::vector<unsigned char> is_covered(n, 0);
  std::vector<int> i_dominant;
  int n_covered = 0;
  R_xlen_t next = 0;

  if (cover_target > 0) {
    while (static_cast<R_xlen_t>(i_dominant.size()) < n) {
      while (next < n && is_covered[order[next]]) ++next;
      const R_xlen_t best = next < n ? order[next] : 0;
      i_dominant.push_back(static_cast<int>(best + 1));

      const double* col = column_start(dist, length, n, best);
      const double r = radius_of(rad, m, best);
      // A covered best means every point is covered: nothing left to add.
      if (!is_covered[best]) {
        int left = catch_count[best];
        for (R_xlen_t j = scan_from[best]; left > 0 && j < scan_to[best]; ++j) {
          if (r > col[j]) {
            --left;
            if (!is_covered[j]) {
              is_covered[j] = 1;
              ++n_covered;
            }
          }
        }
        // The centre covers itself, whatever its radius.
        if (!is_covered[best]) {
          is_covered[best] = 1;
          ++n_covered;
        }
      }
      if (!(cover_target > static_cast<double>(n_covered))) break;
    }
  }

  const double cover_proportion =
      static_cast<double>(n_covered) / static_cast<double>(n);
  return Rcpp::List::create(Rcpp::Named("i_dominant") = Rcpp::wrap(i_dominant),
                            Rcpp::Named("cover_proportion") = cover_proportion);
}
