// Whether two bodies of an environment touch: the shape-pair dispatcher and
// the sphere-against-sphere test it runs itself.
#pragma once

#include <cstdint>

struct EnvPhysic;

// Mode 0 only answers; mode 1 also appends to the environment's contact list
// of the slot the contacts of body a (other = b, normals from b toward a).
// The pair of shape kinds picks the test; 0 for pairs no test serves, for
// body numbers outside the environment's bodies, for a slot outside 0..3 and
// for a body that lacks the tree its kind needs.
int32_t collidePropProp(EnvPhysic* env, int32_t a, int32_t b, int32_t mode, int32_t slot);

// Sphere a against sphere b: touching when the centres are closer than the
// sum of the radii (exactly that far apart is not touching). The contact
// lies on a's surface toward b with the normal from b toward a; coincident
// centres give the zero normal at a's centre.
int32_t collideSpheres(EnvPhysic* env, int32_t a, int32_t b, int32_t mode, int32_t slot);

// Told the name of every pair test the dispatcher runs, before it runs;
// none by default. For tools and tests that watch the dispatch.
using PairTestObserver = void (*)(void* context, const char* test);
void setPairTestObserver(PairTestObserver observer, void* context);
