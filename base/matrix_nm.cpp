// Dense N x M float matrices: storage, products, Gaussian inversion and
// solve, and the Jacobian blocks of the link solvers.
#include "base/matrix_nm.h"

#include <cmath>
#include <cstdint>
#include <new>

// Storage is row-major: element (r, c) lives at r * cols + c, so (2, 3) of a 4 x 6 matrix is
// data[15]. Neither the indices nor data is checked here; callers size the matrix and test data
// first.
static inline float& at(MatrixNM* m, int r, int c) { return m->data[r * m->cols + c]; }
static inline float at(const MatrixNM* m, int r, int c) { return m->data[r * m->cols + c]; }

// Treats m as raw storage and frees nothing, so it must run before the first matNMResize, which
// reads data and the counts.
MatrixNM* MatrixNM_construct(MatrixNM* m)
{
    m->data = nullptr;
    m->rows = 0;
    m->cols = 0;
    return m;
}

// Leaves a valid empty matrix behind, so m can be freed twice or resized again. The MatrixNM
// object itself is not deleted.
void MatrixNM_destruct(MatrixNM* m)
{
    if (m->rows && m->cols && m->data) delete[] m->data;
    MatrixNM_construct(m);
}

void matNMFree(MatrixNM* m) { MatrixNM_destruct(m); }

void matNMResize(MatrixNM* m, int rows, int cols)
{
    if (rows < 0) rows = 0;
    if (cols < 0) cols = 0;
    int64_t wanted = static_cast<int64_t>(rows) * cols;
    int64_t held = m->data ? static_cast<int64_t>(m->rows) * m->cols : 0;
    // The allocation is kept when the element count is unchanged, even if the shape differs: 2 x 6
    // to 3 x 4 reuses the same 12 floats.
    if (wanted != held || !m->data) {
        delete[] m->data;
        m->data = nullptr;
        // Counts beyond the int range cannot be indexed: the allocation fails and
        // the matrix stays empty.
        if (wanted > 0 && wanted <= INT32_MAX) m->data = new (std::nothrow) float[wanted];
        // Both counts drop to zero with the missing storage, so loops bounded by them never index
        // a null pointer.
        if (wanted > 0 && !m->data) rows = cols = 0;
    }
    m->rows = rows;
    m->cols = cols;
    // Clearing happens even when storage is reused. The Jacobian builders and the inverse rely on
    // it, as they write only their non-zero elements.
    matNMZero(m);
}

void matNMZero(MatrixNM* m)
{
    if (m->rows <= 0 || !m->data) return;
    int n = m->rows * m->cols;
    for (int i = 0; i < n; i++) m->data[i] = 0.0f;
}

void matNMCopy(MatrixNM* m, const MatrixNM* src)
{
    // The resize clears m before src is read, so m and src must be different matrices.
    matNMResize(m, src->rows, src->cols);
    if (!m->data || !src->data) return;
    int n = src->rows * src->cols;
    for (int i = 0; i < n; i++) m->data[i] = src->data[i];
}

void matNMMultiply(MatrixNM* m, const MatrixNM* a, const MatrixNM* b)
{
    // On a shape mismatch m keeps its previous size and contents. Otherwise it is resized before a
    // and b are read, so it must be neither of them.
    if (b->rows != a->cols) return;
    matNMResize(m, a->rows, b->cols);
    if (!m->data) return;
    for (int i = 0; i < a->rows; i++) {
        for (int j = 0; j < b->cols; j++) {
            float sum = 0.0f;
            for (int k = 0; k < a->cols; k++) sum += at(a, i, k) * at(b, k, j);
            at(m, i, j) = sum;
        }
    }
}

// The caller owns the result and releases it with matNMFree followed by delete. If the floats
// cannot be allocated, an empty matrix is returned, not null.
static MatrixNM* newTranspose(const MatrixNM* m, float sign)
{
    MatrixNM* t = MatrixNM_construct(new MatrixNM);
    matNMResize(t, m->cols, m->rows);
    if (!t->data) return t;
    for (int r = 0; r < m->rows; r++) {
        for (int c = 0; c < m->cols; c++) at(t, c, r) = sign * at(m, r, c);
    }
    return t;
}

MatrixNM* matNMNewTranspose(const MatrixNM* m) { return newTranspose(m, 1.0f); }
MatrixNM* matNMNewNegatedTranspose(const MatrixNM* m) { return newTranspose(m, -1.0f); }

// True when the nRows x nCols block at (row, col) lies inside m.
static bool blockFits(const MatrixNM* m, int row, int col, int nRows, int nCols)
{
    return m->data && row >= 0 && col >= 0 && nRows >= 0 && nCols >= 0 && row + nRows <= m->rows &&
           col + nCols <= m->cols;
}

void matNMSetBlock(MatrixNM* m, int row, int col, const MatrixNM* src)
{
    if (m->rows == 0 || m->cols == 0 || src->rows == 0) return;
    if (!blockFits(m, row, col, src->rows, src->cols) || !src->data) return;  // a block that does not fit is refused
    for (int r = 0; r < src->rows; r++) {
        for (int c = 0; c < src->cols; c++) at(m, row + r, col + c) = at(src, r, c);
    }
}

void matNMCopyBlock(MatrixNM* m, int row, int col, const MatrixNM* src, int srcRow, int srcCol, int nRows, int nCols)
{
    if (m->rows == 0 || m->cols == 0) return;
    // Both blocks are tested before the first write, so a refused copy leaves m untouched.
    if (!blockFits(m, row, col, nRows, nCols) || !blockFits(src, srcRow, srcCol, nRows, nCols)) return;
    for (int r = 0; r < nRows; r++) {
        for (int c = 0; c < nCols; c++) at(m, row + r, col + c) = at(src, srcRow + r, srcCol + c);
    }
}

// Reduces [m | identity] to upper triangular form, then solves for the inverse by back
// substitution. A non-square input gives null, otherwise the caller owns the result. Pivots are
// not tested for zero, so a singular input can give non-finite elements.
MatrixNM* matNMNewInverse(const MatrixNM* m)
{
    if (m->rows != m->cols) return nullptr;
    int n = m->rows;
    MatrixNM w;
    MatrixNM_construct(&w);
    matNMResize(&w, n, 2 * n);  // [m | identity]
    for (int r = 0; r < n; r++) {
        for (int c = 0; c < n; c++) at(&w, r, c) = at(m, r, c);
        at(&w, r, n + r) = 1.0f;
    }
    for (int i = 0; i < n; i++) {
        int p = i;
        for (int k = i + 1; k < n; k++) {
            if (std::fabs(at(&w, k, i)) > std::fabs(at(&w, p, i))) p = k;  // strictly larger: the first of equals wins
        }
        // Swapping the full 2n columns carries the identity half along, so no permutation has to
        // be undone later. For {0,2; 4,0} the rows become {4,0 | 0,1} and {0,2 | 1,0}, giving
        // {0,0.25; 0.5,0}.
        if (p != i) {
            for (int l = 0; l < 2 * n; l++) {
                float t = at(&w, i, l);
                at(&w, i, l) = at(&w, p, l);
                at(&w, p, l) = t;
            }
        }
        for (int k = i + 1; k < n; k++) {
            // Column i holds the row's elimination factor, so the loop starts at i + 1 and the
            // column is cleared only afterwards.
            for (int l = i + 1; l < 2 * n; l++) at(&w, k, l) -= at(&w, i, l) * at(&w, k, i) / at(&w, i, i);
            at(&w, k, i) = 0.0f;
        }
    }
    MatrixNM* result = MatrixNM_construct(new MatrixNM);
    matNMResize(result, n, n);
    // Runs upwards because row f needs the result rows below it to be final.
    for (int f = n - 1; f >= 0; f--) {
        for (int k = 0; k < n; k++) {
            float sum = 0.0f;
            for (int h = f + 1; h < n; h++) sum += at(&w, f, h) * at(result, h, k);
            at(result, f, k) = (at(&w, f, n + k) - sum) / at(&w, f, f);
        }
    }
    matNMFree(&w);
    return result;
}

// m may be src, since the inverse is complete before m is written. A non-square src leaves m
// unchanged.
void matNMSetInverse(MatrixNM* m, const MatrixNM* src)
{
    MatrixNM copy;
    MatrixNM_construct(&copy);
    matNMCopy(&copy, src);
    MatrixNM* inverse = matNMNewInverse(&copy);
    if (inverse) {
        matNMCopy(m, inverse);
        matNMFree(inverse);
        delete inverse;
    }
    matNMFree(&copy);
}

// Elimination without row exchanges, then back substitution. b must be an n x 1 column; a wrong
// shape gives null, otherwise the caller owns the returned column.
MatrixNM* matNMSolve(const MatrixNM* a, const MatrixNM* b)
{
    if (a->rows != a->cols || b->rows != a->rows || b->cols != 1) return nullptr;
    int n = a->rows;
    MatrixNM w;
    MatrixNM_construct(&w);
    matNMResize(&w, n, n + 1);  // [a | b]
    for (int r = 0; r < n; r++) {
        for (int c = 0; c < n; c++) at(&w, r, c) = at(a, r, c);
        at(&w, r, n) = at(b, r, 0);
    }
    for (int j = 0; j < n; j++) {
        if (at(&w, j, j) == 0.0f) continue;  // zero pivot: the column is skipped (NaN is not zero)
        float r = 1.0f / at(&w, j, j);
        for (int k = j + 1; k < n; k++) {
            if (at(&w, k, j) == 0.0f) continue;
            float f = at(&w, k, j) * r;
            // Elements below the diagonal keep stale values, which is harmless because back
            // substitution reads only the diagonal and what lies right of it.
            for (int q = j + 1; q <= n; q++) at(&w, k, q) -= f * at(&w, j, q);
        }
    }
    MatrixNM* x = MatrixNM_construct(new MatrixNM);
    matNMResize(x, n, 1);
    for (int i = n - 1; i >= 0; i--) {
        float sum = 0.0f;
        for (int h = i + 1; h < n; h++) sum += at(&w, i, h) * x->data[h];
        float v = at(&w, i, n) - sum;
        float d = at(&w, i, i);
        // A zero pivot is replaced by toleranceSmall, keeping the result finite for ordinary
        // values: v = 0 gives 0, and v = 0.002 gives 200 at 0.00001. The answer therefore depends
        // on the tolerance in force.
        x->data[i] = d == 0.0f ? v / toleranceSmall : v / d;
    }
    matNMFree(&w);
    return x;
}

void matNMSetPointJacobian2D(MatrixNM* m, float px, float py, float s)
{
    matNMSetPointJacobian2DScaled(m, px, py, s, 1.0f);
}

// Same layout as the point form, but column 0 stays zero, so the point has no influence.
void matNMSetTranslationJacobian2D(MatrixNM* m, float px, float py, float s)
{
    (void)px;
    (void)py;
    matNMResize(m, 2, 3);
    if (!m->data) return;
    at(m, 0, 1) = s;
    at(m, 1, 2) = s;
}

// The rows are s * (py, k, 0) and s * (-px, 0, k); k scales only columns 1 and 2. With p = (2, 3),
// s = -1 and k = 0.5 they are (-3, -0.5, 0) and (2, 0, -0.5).
void matNMSetPointJacobian2DScaled(MatrixNM* m, float px, float py, float s, float k)
{
    matNMResize(m, 2, 3);
    if (!m->data) return;
    at(m, 0, 0) = s * py;
    at(m, 0, 1) = s * k;
    at(m, 1, 0) = -s * px;
    at(m, 1, 2) = s * k;
}

// Rows 0-2: s x K(p) in columns 0-2 and linear x identity in columns 3-5.
static void setPointRows(MatrixNM* m, const Vector3* p, float s, float linear)
{
    // K(p) times a vector w is the cross product w x p. For p = (1, 2, 3) and s = 1 the rows are
    // (0, 3, -2), (-3, 0, 1) and (2, -1, 0). The zeros come from the caller's resize.
    at(m, 0, 1) = s * p->z;
    at(m, 0, 2) = s * -p->y;
    at(m, 1, 0) = s * -p->z;
    at(m, 1, 2) = s * p->x;
    at(m, 2, 0) = s * p->y;
    at(m, 2, 1) = s * -p->x;
    at(m, 0, 3) = linear;
    at(m, 1, 4) = linear;
    at(m, 2, 5) = linear;
}

// Fills columns 0-2 only; columns 3-5 keep the zeros of the resize.
static void setRowVector(MatrixNM* m, int row, const Vector3* v)
{
    at(m, row, 0) = v->x;
    at(m, row, 1) = v->y;
    at(m, row, 2) = v->z;
}

void matNMSetBallJacobian(MatrixNM* m, const Vector3* p, float s)
{
    matNMResize(m, 3, 6);
    if (!m->data) return;
    setPointRows(m, p, s, s);
}

void matNMSetPointJacobian(MatrixNM* m, const Vector3* p, float s)
{
    matNMResize(m, 4, 6);
    if (!m->data) return;
    setPointRows(m, p, s, s);
    // Row 3 is p itself, not multiplied by s.
    setRowVector(m, 3, p);
}

// k affects only the identity block in columns 3-5; with k = 1 the result equals
// matNMSetPointJacobian.
void matNMSetSpringJacobian(MatrixNM* m, const Vector3* p, float s, float k)
{
    matNMResize(m, 4, 6);
    if (!m->data) return;
    setPointRows(m, p, s, s * k);
    setRowVector(m, 3, p);
}

// The ball rows, then the two tangents of axis and, when rows = 6, p.
static void setPivotRows(MatrixNM* m, int rows, const Vector3* p, const Vector3* axis, float s)
{
    matNMResize(m, rows, 6);
    if (!m->data) return;
    setPointRows(m, p, s, s);
    Vector3 t, u;
    // Both tangents are perpendicular to axis, so rows 3 and 4 give zero for a column 0-2 vector
    // along axis and respond only to its perpendicular part.
    vec3Base(&t, axis, 0);
    vec3Base(&u, axis, 1);
    setRowVector(m, 3, &t);
    setRowVector(m, 4, &u);
    if (rows > 5) setRowVector(m, 5, p);
}

void matNMSetPivotJacobian(MatrixNM* m, const Vector3* p, const Vector3* axis, float s)
{
    setPivotRows(m, 6, p, axis, s);
}

// Five rows: the pivot form without its last row, p.
void matNMSetStaticPivotJacobian(MatrixNM* m, const Vector3* p, const Vector3* axis, float s)
{
    setPivotRows(m, 5, p, axis, s);
}
