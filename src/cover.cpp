// The cover step of a pure and proper class cover catch digraph: catch
// counts for one class's balls, then a greedy choice of ball centres.

#include <Rcpp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Catches are counted in blocks of this many rows, and the rows from a
// column's first catch to its last are kept (to block precision at least),
// so the greedy phase reads only the part of a column where its catches lie.
const R_xlen_t block_rows = 256;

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

// Number of the first len entries of x below r. This loop is the routine's
// running time, so it is written with the compiler's vector types where it
// has them: as plain code it is compiled one comparison at a time.
// QUORVEL_PORTABLE builds the plain code anyway, so that it is tested.
#if defined(__GNUC__) && !defined(QUORVEL_PORTABLE)
typedef double double2 __attribute__((vector_size(16)));
typedef long long int2 __attribute__((vector_size(16)));

inline int count_below(const double* x, R_xlen_t len, double r) {
  const double2 rr = {r, r};
  int2 a = {0, 0}, b = {0, 0};
  R_xlen_t j = 0;
  for (; j + 4 <= len; j += 4) {
    double2 u, v;
    std::memcpy(&u, x + j, sizeof u);
    std::memcpy(&v, x + j + 2, sizeof v);
    // A true comparison is -1 in its lane; NaN compares false.
    a -= (int2)(rr > u);
    b -= (int2)(rr > v);
  }
  a += b;
  int count = static_cast<int>(a[0] + a[1]);
  for (; j < len; ++j) count += r > x[j];
  return count;
}
#else
inline int count_below(const double* x, R_xlen_t len, double r) {
  int c0 = 0, c1 = 0, c2 = 0, c3 = 0;
  R_xlen_t j = 0;
  for (; j + 4 <= len; j += 4) {
    c0 += r > x[j];
    c1 += r > x[j + 1];
    c2 += r > x[j + 2];
    c3 += r > x[j + 3];
  }
  for (; j < len; ++j) c0 += r > x[j];
  return c0 + c1 + c2 + c3;
}
#endif

// Number of the n entries of col below r, counted by blocks, and rows
// [from, to) that hold all of them: from the first block holding one to the
// last. When an end block holds only a catch or two, its exact row is
// searched for while the block is in cache; otherwise the greedy phase, which
// reads the column again from memory, would read the whole block for them.
int count_catches(const double* col, R_xlen_t n, double r, R_xlen_t& from,
                  R_xlen_t& to) {
  const int few = 2;
  int count = 0, last = 0;
  from = to = 0;
  for (R_xlen_t b = 0; b < n; b += block_rows) {
    const R_xlen_t len = std::min(block_rows, n - b);
    const int c = count_below(col + b, len, r);
    if (c > 0) {
      if (count == 0) {
        from = b;
        if (c <= few)
          while (!(r > col[from])) ++from;
      }
      to = b + len;
      last = c;
      count += c;
    }
  }
  if (last > 0 && last <= few)
    while (!(r > col[to - 1])) --to;
  return count;
}

// Phase 1: what every ball catches, with the rows [from, to) of each column
// that hold all its catches.
void count_all(const double* dist, R_xlen_t length, R_xlen_t n, const double* rad,
               R_xlen_t m, std::vector<int>& catch_count, std::vector<int>& catch_from,
               std::vector<int>& catch_to) {
  for (R_xlen_t i = 0; i < n; ++i) {
    const double* col = column_start(dist, length, n, i);
    const double r = radius_of(rad, m, i);
    if (col == nullptr || std::isnan(r)) continue;
    R_xlen_t from, to;
    catch_count[i] = count_catches(col, n, r, from, to);
    catch_from[i] = static_cast<int>(from);
    catch_to[i] = static_cast<int>(to);
  }
}

// Counts are never recomputed and a covered point ranks below every
// uncovered one, so the next centre is always the first uncovered point in
// one fixed order: count descending, index ascending (a stable counting
// sort).
std::vector<int> greedy_order(const std::vector<int>& catch_count) {
  const R_xlen_t n = static_cast<R_xlen_t>(catch_count.size());
  std::vector<int> order(n);
  std::vector<R_xlen_t> slot(n + 2, 0);
  for (R_xlen_t i = 0; i < n; ++i) ++slot[n - catch_count[i] + 1];
  for (R_xlen_t k = 1; k <= n; ++k) slot[k] += slot[k - 1];
  for (R_xlen_t i = 0; i < n; ++i)
    order[slot[n - catch_count[i]]++] = static_cast<int>(i);
  return order;
}

// Phase 2: centres in that order until the target is met or n are chosen;
// once all points are covered, point 1 is taken. Returns the number covered.
int greedy_pass(double cover_target, const double* dist, R_xlen_t length, R_xlen_t n,
                const double* rad, R_xlen_t m, const std::vector<int>& catch_count,
                const std::vector<int>& catch_from, const std::vector<int>& catch_to,
                const std::vector<int>& order, std::vector<int>& i_dominant) {
  std::vector<unsigned char> is_covered(n, 0);
  int n_covered = 0;
  R_xlen_t next = 0;
  // The points still to cover, ascending. Covered ones are dropped only once
  // they make up half of it, so keeping it costs O(n) in all, and a centre's
  // column is read only at the points it could still add.
  std::vector<int> open(n);
  for (R_xlen_t i = 0; i < n; ++i) open[i] = static_cast<int>(i);
  R_xlen_t stale = 0;

  if (!(cover_target > 0)) return 0;
  while (static_cast<R_xlen_t>(i_dominant.size()) < n) {
    while (next < n && is_covered[order[next]]) ++next;
    const R_xlen_t best = next < n ? order[next] : 0;
    i_dominant.push_back(static_cast<int>(best + 1));

    const double* col = column_start(dist, length, n, best);
    const double r = radius_of(rad, m, best);
    // A covered best means every point is covered: nothing left to add.
    if (!is_covered[best]) {
      const int before = n_covered;
      if (catch_count[best] > 0) {
        const R_xlen_t from = catch_from[best], to = catch_to[best];
        const int* first = open.data();
        const int* lo = std::lower_bound(first, first + open.size(), from);
        const int* hi = std::lower_bound(lo, first + open.size(), to);
        if (2 * (hi - lo) > to - from) {
          // Half the rows or more are still open: one sequential pass reads
          // less than hopping between them. Branch-free, since whether an
          // entry catches is as good as random.
          for (R_xlen_t j = from; j < to; ++j) {
            const int hit = (r > col[j]) & !is_covered[j];
            n_covered += hit;
            is_covered[j] |= hit;
          }
        } else {
          for (const int* p = lo; p != hi; ++p) {
            if (is_covered[*p]) continue;  // not yet dropped; its row is not read
            const int hit = r > col[*p];
            n_covered += hit;
            is_covered[*p] = static_cast<unsigned char>(hit);
          }
        }
      }
      // The centre covers itself, whatever its radius.
      if (!is_covered[best]) {
        is_covered[best] = 1;
        ++n_covered;
      }
      stale += n_covered - before;
      if (2 * stale > static_cast<R_xlen_t>(open.size())) {
        open.erase(std::remove_if(open.begin(), open.end(),
                                  [&](int k) { return is_covered[k] != 0; }),
                   open.end());
        stale = 0;
      }
    }
    if (!(cover_target > static_cast<double>(n_covered))) break;
  }
  return n_covered;
}

}  // namespace

// The package's R code passes, for one class of n points, a matrix and radii
// whose comparison radii[i] > dist_matrix[j, i] is the catch decision (for
// the Euclidean distance an expanded form with reach 0, undecided entries
// set to -Inf or Inf), and the target proportion * n.
// [[Rcpp::export]]
Rcpp::List cover_pcccd_cpp(double cover_target, Rcpp::NumericMatrix dist_matrix,
                           Rcpp::NumericVector radii) {
  const R_xlen_t n = dist_matrix.nrow();
  const R_xlen_t length = Rf_xlength(dist_matrix);
  const R_xlen_t m = radii.size();
  const double* dist = REAL(dist_matrix);
  const double* rad = REAL(radii);

  std::vector<int> catch_count(n, 0), catch_from(n, 0), catch_to(n, 0);
  count_all(dist, length, n, rad, m, catch_count, catch_from, catch_to);
  const std::vector<int> order = greedy_order(catch_count);
  std::vector<int> i_dominant;
  const int n_covered = greedy_pass(cover_target, dist, length, n, rad, m, catch_count,
                                    catch_from, catch_to, order, i_dominant);

  const double cover_proportion =
      static_cast<double>(n_covered) / static_cast<double>(n);
  return Rcpp::List::create(Rcpp::Named("i_dominant") = Rcpp::wrap(i_dominant),
                            Rcpp::Named("cover_proportion") = cover_proportion);
}
