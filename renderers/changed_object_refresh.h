// The changed-object refresh that opens every engine frame: repairs object
// names, marks the objects a focus change touched, and for every world and
// added object of the main scene whose `modified` byte is set recomputes its
// normals, radius and world vertices, bakes the daylight into its vertex
// colours and builds its vertex buffer again. Nothing else in the frame
// rebuilds these buffers: whoever changes a mesh only sets `modified`.
// Nothing runs while the main scene's super-render state is non-zero.
#pragma once

#include <cstdint>

struct MeshObject;

constexpr int kObjectNameWindow = 48;
// Vertex formats of the rebuilt buffers.
constexpr uint32_t kRefreshWorldFormat = 0x8a00087;
constexpr uint32_t kRefreshAddedBumpFormat = 0xa1088d;
constexpr uint32_t kRefreshCardFormat = 0x10a000cf;

void refreshChangedObjects();
// True when the name's first 48 bytes hold its terminator and every byte
// before it is a letter, a digit, a space, "-" or "_".
bool isValidObjectName(const char* name);
// The light bake: the row of the table an object takes (tested in this
// order), and the colour a vertex gets from d = world normal . daylight
// direction; a selected object loses its green (magenta).
enum class BakeRow { Navigation, WorldTree, WorldPrecalc, WorldKind0, WorldOther, Added };
BakeRow bakeRowOf(const MeshObject* object, bool world, bool hasTree, int precalcLights);
struct BakedColour {
    float r, g, b, a;
};
BakedColour bakedColour(BakeRow row, float d, bool selected);
// Forgets the focus and counts the refresh remembered (a new scene).
void resetChangedObjectRefresh();
