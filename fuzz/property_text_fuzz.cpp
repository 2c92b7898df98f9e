// Fuzzes the property-text parse of an added object (and the texture name
// flags read from the same text) in a scene of three added objects, one of
// them named for the impostor lookup and one with vertices.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mesh/mesh_object.h"
#include "scene/object_properties.h"
#include "scene/scene_context.h"
#include "scene/texture_decoding.h"

namespace {

SceneContext* fuzzScene()
{
    static SceneContext* scene = [] {
        SceneContext* s = newSceneContext();
        static MeshObject objects[3];
        static MeshVertex vertices[2];
        static MeshFace faces[3];
        vertices[0].pos = {0.0f, -1.0f, 0.0f};
        vertices[1].pos = {1.0f, 3.0f, 2.0f};
        faces[0].texture = 4;
        faces[1].texture = 447;
        faces[2].texture = -7;
        std::strcpy(objects[1].name, "BASEIMP7");
        objects[2].vertices = vertices;
        objects[2].vertexCount = 2;
        objects[0].faces = faces;
        objects[0].faceCount = 3;
        for (int k = 0; k < 3; k++) s->addedObjects[k] = &objects[k];
        s->addedCount = 3;
        s->textureTables.nameFlagsOff = 0;
        return s;
    }();
    return scene;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SceneContext* scene = fuzzScene();
    MeshObject* object = scene->addedObjects[0];
    auto* text = static_cast<char*>(std::malloc(size + 1));
    std::memcpy(text, data, size);
    text[size] = '\0';
    object->text = text;
    parseWOProperties(scene, 0);
    std::memset(scene->textureTables.textureNameFlags, 0, sizeof scene->textureTables.textureNameFlags);
    parseObjectTextureFlags(scene, object);
    parseWOProperties(scene, 0);  // a second parse of the compacted text
    std::free(object->text);
    object->text = nullptr;
    return 0;
}
