// Vertex welds. Until the weld itself is built, weldTaggedVertices merges
// nothing: the result is a copy of the source with every face in order.
#include "mesh/vertex_weld.h"

MeshObject* weldTaggedVertices(MeshObject* source, float a, float b) {
    (void)a;
    (void)b;
    if (source->faceCount <= 0) return nullptr;
    return MeshObject_duplicate(source);
}
