// Union, difference and concatenation of two forms. Each form's edges are
// classified against a 2D BSP of the other form's edges; the kept edges of
// both passes are welded into one point table and walked into one outline.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "procgen/forms.h"

Form formResult = {};
int32_t formMergeMode = 1;

namespace {

struct FormSegment {
    int32_t first, second;  // point indices, directed from first to second
};

struct FormEdge {
    float x0, y0, x1, y1;
};

// A point table of kFormTablePoints entries with its count.
struct PointTable {
    std::unique_ptr<Vector2[]> points;
    int32_t count = 0;

    void allocate()
    {
        if (!points) points.reset(new Vector2[kFormTablePoints]);
    }
    // False (nothing stored) when the table is full.
    bool append(Vector2 p)
    {
        if (count >= kFormTablePoints) return false;
        points[count++] = p;
        return true;
    }
};

// The three process-wide point tables, allocated on the first operation and
// kept, and the kept edges of each form.
PointTable mergedTable, firstPassTable, secondPassTable;
std::vector<FormSegment> keptFirst, keptSecond;

// The state of one clip pass.
struct FormClipContext {
    const FormTreeNode* root;
    std::vector<FormSegment> outside, inside;
    PointTable points;
    bool overflow = false;  // a split point found the table full
};

FormTreeNode* newLeaf(unsigned char kind) { return new FormTreeNode{kind, 0.0f, 0.0f, 0.0f, nullptr, nullptr}; }

float lineValue(const FormTreeNode* n, float x, float y) { return n->a * x + n->b * y + n->c; }

double preciseLineValue(const FormTreeNode* n, Vector2 p) { return double(n->a) * p.x + double(n->b) * p.y + n->c; }

// The tree of a list of edges: the first edge of each list splits, the rest
// go front, back or both halves; built with an explicit stack, so a form of
// many edges costs no call depth.
FormTreeNode* buildSegmentTree(std::vector<FormEdge> edges)
{
    if (edges.empty()) return nullptr;
    const float eps = toleranceLarge;
    struct Job {
        FormTreeNode** slot;
        std::vector<FormEdge> edges;
    };
    FormTreeNode* root = nullptr;
    std::vector<Job> jobs;
    jobs.push_back({&root, std::move(edges)});
    while (!jobs.empty()) {
        Job job = std::move(jobs.back());
        jobs.pop_back();
        const FormEdge e = job.edges[0];
        Vector2 n = {e.y1 - e.y0, e.x0 - e.x1};
        vec2Normalize(&n);
        FormTreeNode* node = new FormTreeNode{kFormTreeSplit, n.x, n.y, -(n.x * e.x0 + n.y * e.y0), nullptr, nullptr};
        *job.slot = node;
        if (job.edges.size() == 1) {
            node->front = newLeaf(kFormTreeOutside);
            node->back = newLeaf(kFormTreeInside);
            continue;
        }
        std::vector<FormEdge> front, back;
        for (size_t i = 1; i < job.edges.size(); i++) {
            const FormEdge& f = job.edges[i];
            float d0 = lineValue(node, f.x0, f.y0), d1 = lineValue(node, f.x1, f.y1);
            int k = (d1 > eps) + (d0 > eps);
            if (k == 0) {  // no end clearly in front, edges on the line included
                back.push_back(f);
                continue;
            }
            if (d0 < eps && std::fabs(d0) < eps) k++;
            if (d1 < eps && std::fabs(d1) < eps) k++;
            if (k >= 2) {
                front.push_back(f);
                continue;
            }
            float t = -d0 / (d1 - d0);
            float qx = f.x0 + (f.x1 - f.x0) * t, qy = f.y0 + (f.y1 - f.y0) * t;
            if (d0 >= eps) {
                front.push_back({f.x0, f.y0, qx, qy});
                back.push_back({qx, qy, f.x1, f.y1});
            } else {
                back.push_back({f.x0, f.y0, qx, qy});
                front.push_back({qx, qy, f.x1, f.y1});
            }
        }
        if (front.empty()) node->front = newLeaf(kFormTreeOutside);
        else jobs.push_back({&node->front, std::move(front)});
        if (back.empty()) node->back = newLeaf(kFormTreeInside);
        else jobs.push_back({&node->back, std::move(back)});
    }
    return root;
}

// Adds the pieces of segments to the context's inside and outside lists.
// Split points join the context's table. The walk goes depth first, front
// before back, as a recursion would, so that split points are numbered in
// that order.
void clipSegmentsByTree(FormClipContext* ctx, const FormTreeNode* start, std::vector<FormSegment> segments)
{
    struct Job {
        const FormTreeNode* node;
        std::vector<FormSegment> segments;
    };
    std::vector<Job> jobs;
    jobs.push_back({start, std::move(segments)});
    while (!jobs.empty()) {
        Job job = std::move(jobs.back());
        jobs.pop_back();
        const FormTreeNode* node = job.node;
        if (!node) continue;
        if (node->kind != kFormTreeSplit) {
            std::vector<FormSegment>& to = node->kind == kFormTreeInside ? ctx->inside : ctx->outside;
            to.insert(to.end(), job.segments.begin(), job.segments.end());
            continue;
        }
        std::vector<FormSegment> front, back;
        for (const FormSegment& s : job.segments) {
            const Vector2 p0 = ctx->points.points[s.first], p1 = ctx->points.points[s.second];
            // In double: the crossing points of the two passes come from two
            // different lines and must meet within toleranceSmall.
            double d0 = preciseLineValue(node, p0), d1 = preciseLineValue(node, p1);
            int k = (d1 > 0.0) + (d0 > 0.0);
            if (k == 0) {
                back.push_back(s);
            } else if (k == 2 || d0 == 0.0 || d1 == 0.0) {
                // A segment that only touches the line with one end lies in
                // front whole: splitting it at that end would leave a piece
                // of no length, and for a start on the line the whole piece
                // would land behind.
                front.push_back(s);
            } else {
                double t = -d0 / (d1 - d0);
                int32_t j = ctx->points.count;
                Vector2 q = {float(p0.x + (double(p1.x) - p0.x) * t), float(p0.y + (double(p1.y) - p0.y) * t)};
                if (!ctx->points.append(q)) {
                    ctx->overflow = true;  // the result is dropped; keep the walk finite
                    back.push_back(s);
                    continue;
                }
                if (d0 < 0.0) {
                    back.push_back({s.first, j});
                    front.push_back({j, s.second});
                } else {
                    front.push_back({s.first, j});
                    back.push_back({j, s.second});
                }
            }
        }
        if (!back.empty()) jobs.push_back({node->back, std::move(back)});
        if (!front.empty()) jobs.push_back({node->front, std::move(front)});
    }
}

void allocateTables()
{
    mergedTable.allocate();
    firstPassTable.allocate();
    secondPassTable.allocate();
}

// The clip pass of clipped's edges against other's tree: the pieces go to
// kept (outside ones, or with keepInside the inside ones reversed) and the
// pass's points to table. False when a point table overflowed.
bool clipPass(const Form* clipped, const Form* other, bool keepInside, std::vector<FormSegment>* kept,
              PointTable* table)
{
    FormClipContext ctx;
    ctx.points.allocate();
    int n = clipped->pointCount;
    std::vector<FormSegment> working;
    for (int i = 0; i < n; i++) {
        ctx.points.append({clipped->points[i].x + clipped->offset.x, clipped->points[i].y + clipped->offset.y});
        working.push_back({i, (i + 1) % n});
    }
    FormTreeNode* tree = buildFormTree(other);
    ctx.root = tree;
    if (tree) clipSegmentsByTree(&ctx, tree, std::move(working));
    else ctx.outside = std::move(working);
    if (keepInside) {
        for (const FormSegment& s : ctx.inside) kept->push_back({s.second, s.first});
    } else {
        kept->insert(kept->end(), ctx.outside.begin(), ctx.outside.end());
    }
    std::memcpy(table->points.get(), ctx.points.points.get(), sizeof(Vector2) * size_t(ctx.points.count));
    table->count = ctx.points.count;
    freeFormTree(tree);
    return !ctx.overflow;
}

void finishResult()
{
    cleanFormOutline(&formResult);
    formResult.tag = 0;
    formResult.offset = {0.0f, 0.0f};
    for (int i = 0; i < formResult.pointCount; i++) formResult.pointLengths[i] = 1.0f;
}

// formResult := first's outline with its offset, cleaned.
void firstOutline(const Form* first)
{
    formResult.pointCount = first->pointCount;
    for (int i = 0; i < first->pointCount; i++)
        formResult.points[i] = {first->points[i].x + first->offset.x, first->points[i].y + first->offset.y};
    finishResult();
}

// Walks the segments from the first one's start into formResult. False when
// the walk reaches 4,096 points or enters a loop that does not lead back to
// its start.
bool chainOutline(const std::vector<FormSegment>& segments)
{
    const int count = mergedTable.count;
    // The first segment of the list starting at each point index.
    std::vector<int32_t> firstFrom(size_t(count), -1);
    for (size_t i = segments.size(); i-- > 0;) {
        int32_t a = segments[i].first;
        // A segment whose ends were welded into one point is no edge.
        if (a >= 0 && a < count && segments[i].second != a) firstFrom[size_t(a)] = int32_t(i);
    }
    std::vector<unsigned char> visited(size_t(count), 0);
    const int32_t s = segments[0].first;
    if (s < 0 || s >= count) return false;
    formResult.points[0] = mergedTable.points[s];
    formResult.pointCount = 1;
    visited[size_t(s)] = 1;
    int32_t at = s;
    while (true) {
        int32_t k = firstFrom[size_t(at)];
        if (k < 0) break;  // an open end: the chain stops there
        int32_t next = segments[size_t(k)].second;
        if (next == s) break;
        if (next < 0 || next >= count || visited[size_t(next)]) return false;
        if (formResult.pointCount >= kFormMaxPoints) return false;
        visited[size_t(next)] = 1;
        formResult.points[formResult.pointCount++] = mergedTable.points[next];
        at = next;
    }
    return true;
}

}  // namespace

FormTreeNode* buildFormTree(const Form* form)
{
    if (!form || form->pointCount <= 0) return nullptr;
    std::vector<FormEdge> edges;
    int n = form->pointCount;
    for (int i = 0; i < n; i++) {
        const Vector2 a = form->points[i], b = form->points[(i + 1) % n];
        edges.push_back({a.x + form->offset.x, a.y + form->offset.y, b.x + form->offset.x, b.y + form->offset.y});
    }
    return buildSegmentTree(std::move(edges));
}

void freeFormTree(FormTreeNode* node)
{
    std::vector<FormTreeNode*> pending;
    if (node) pending.push_back(node);
    while (!pending.empty()) {
        FormTreeNode* n = pending.back();
        pending.pop_back();
        if (n->kind == kFormTreeSplit) {
            if (n->front) pending.push_back(n->front);
            if (n->back) pending.push_back(n->back);
        }
        delete n;
    }
}

unsigned char formTreeClassify(const FormTreeNode* node, Vector2 p)
{
    while (node && node->kind == kFormTreeSplit) node = lineValue(node, p.x, p.y) > 0.0f ? node->front : node->back;
    return node ? node->kind : kFormTreeOutside;
}

void cleanFormOutline(Form* form)
{
    if (!form) return;
    const float eps = toleranceLarge;
    int i = 0;
    while (i < form->pointCount && form->pointCount >= 2) {
        int n = form->pointCount;
        const Vector2 p = form->points[i], prev = form->points[(i + n - 1) % n], next = form->points[(i + 1) % n];
        Vector2 u = {p.x - prev.x, p.y - prev.y}, v = {next.x - p.x, next.y - p.y};
        bool remove = vec2Length(&v) < eps;
        if (!remove) {
            vec2Normalize(&u);
            vec2Normalize(&v);
            remove = std::fabs(u.x * v.x + u.y * v.y) > 1.0f - eps;  // in line, going on or turning back
        }
        if (!remove) {
            i++;
            continue;
        }
        for (int k = i; k + 1 < n; k++) {
            form->points[k] = form->points[k + 1];
            form->pointLengths[k] = form->pointLengths[k + 1];
        }
        form->pointCount--;
    }
}

int addForms(const Form* first, const Form* second)
{
    if (!first || !second) return -1;
    int n1 = first->pointCount, n2 = second->pointCount;
    if (n1 < 0 || n2 < 0 || n1 + n2 > kFormMaxPoints) return -1;
    std::vector<Vector2> points(first->points, first->points + n1);  // either may be formResult
    points.insert(points.end(), second->points, second->points + n2);
    std::copy(points.begin(), points.end(), formResult.points);
    formResult.pointCount = n1 + n2;
    finishResult();
    return 1;
}

int combineForms(const Form* first, const Form* second)
{
    allocateTables();
    keptFirst.clear();
    keptSecond.clear();
    formResult.tag = 0;
    if (!first || first->pointCount <= 0) {
        formResult.pointCount = 0;
        finishResult();
        return 1;
    }
    if (!second || second->pointCount <= 0) {
        firstOutline(first);
        return 1;
    }
    const bool merge = formMergeMode == 1;
    bool ok = clipPass(second, first, !merge, &keptSecond, &secondPassTable);
    ok = clipPass(first, second, false, &keptFirst, &firstPassTable) && ok;
    if (!ok) {
        firstOutline(first);
        return 0;
    }

    // The merged table: the first pass's points, then each second-pass point
    // that no first-pass point lies within toleranceSmall of.
    const float eps2 = toleranceSmall * toleranceSmall;
    std::memcpy(mergedTable.points.get(), firstPassTable.points.get(), sizeof(Vector2) * size_t(firstPassTable.count));
    mergedTable.count = firstPassTable.count;
    std::vector<int32_t> image(size_t(secondPassTable.count), -1);
    for (int i = 0; i < secondPassTable.count; i++) {
        const Vector2 q = secondPassTable.points[i];
        for (int j = firstPassTable.count - 1; j >= 0; j--) {
            const Vector2 p = firstPassTable.points[j];
            float dx = p.x - q.x, dy = p.y - q.y;
            if (dx * dx + dy * dy < eps2) {
                image[size_t(i)] = j;  // the highest index of the near ones
                break;
            }
        }
        if (image[size_t(i)] < 0) {
            image[size_t(i)] = mergedTable.count;
            if (!mergedTable.append(q)) {
                firstOutline(first);
                return 0;
            }
        }
    }
    for (FormSegment& s : keptSecond) s = {image[size_t(s.first)], image[size_t(s.second)]};

    std::vector<FormSegment> working = keptFirst;
    working.insert(working.end(), keptSecond.begin(), keptSecond.end());
    if (working.empty()) {
        formResult.pointCount = 0;
        finishResult();
        return 1;
    }
    if (!chainOutline(working)) {
        firstOutline(first);
        return 0;
    }
    finishResult();
    return 1;
}
