// The link solver: moves the bodies of one link list through one sub-step
// so that its links hold, with a dense velocity system (momentum of every
// body and the links' velocity conditions) and a dense position system (a
// projection closing the links' position gaps), or the cheaper free
// integration and relaxation passes the list's head asks for; then counts
// the bodies towards rest.
#pragma once

#include <cstdint>

struct EnvPhysic;
struct EnvLink;
struct MatrixNM;

// Solves list `list` of the environment over a sub-step h (the fourth
// argument is the same h from the step; the stages need only h). A list
// number outside the table or an empty entry does nothing.
void solveEnvLinks(EnvPhysic* env, int32_t list, float h, float h2);

// Every link's Jacobian blocks from the bodies' current rotation matrices,
// placed with placeJacobianBlock at the link's rows (first constraint row
// `base`) and the columns of its bodies; clears the contactCount of both
// bodies of every link.
void buildLinkJacobians(EnvLink* head, MatrixNM* a, int32_t base);

// M[base + offset + i][c + l] = J[i][l] and M[c + l][base + offset + i] =
// -J[i][l] for the whole block J.
void placeJacobianBlock(MatrixNM* m, int32_t base, int32_t offset, int32_t c, const MatrixNM* j);
