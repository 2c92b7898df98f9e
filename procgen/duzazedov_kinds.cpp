// The generation commands that set what an object is (its kind for the
// booleans and the metaball field), rename objects and skeleton nodes, set
// per-object attributes (smoothing, environment mapping, collision shape),
// and the style and placement switches. FIT SELECTED, TOPOLOGIZE and
// LOADBANK TEX are accepted and change nothing.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "mesh/bone_tree.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_orientation.h"
#include "procgen/duzazedov_links.h"
#include "procgen/metaballs.h"

namespace {

// World objects of kind 0 keep their built orientation; kinds 1 and 2 are
// stored inside out, so a change between 0 and non-zero turns the object.
void setWorldKind(MeshObject* object, int kind)
{
    if ((object->kind == 0) != (kind == 0)) inverseObjectOrientation(object);
    object->kind = kind;
    object->modified = 1;
}

// Added objects keep the kind in the low bits of their draw flags; bit 3
// (value 8, no shadow buffer) stays.
void setAddedKind(MeshObject* object, int kind)
{
    object->drawFlags = (object->drawFlags & 8) | kind;
    object->modified = 1;
}

LineEnd setKind(DuzAzedovLine& line, int kind)
{
    const bool added = duzAzedovAddedMode == 1;
    forEachTarget(line.scene, [&](MeshObject* object, int) {
        if (added) {
            setAddedKind(object, kind);
        } else {
            setWorldKind(object, kind);
        }
    });
    return LineEnd::True;
}

LineEnd allExterior(SceneContext* scene)
{
    const ObjectTable world = worldTable(scene);
    for (int n = 0; n < tableCount(world); ++n) {
        if (MeshObject* object = world.objects[n]) setWorldKind(object, 2);
    }
    return LineEnd::True;
}

LineEnd metaballs(DuzAzedovLine& line)
{
    int kind = 0;
    if (line.is(1, "POSITIVE")) {
        kind = kMeshKindMetaballPositive;
    } else if (line.is(1, "NEGATIVE")) {
        kind = kMeshKindMetaballNegative;
    } else {
        return LineEnd::Continue;
    }
    forEachTarget(line.scene, [&](MeshObject* object, int) {
        object->kind = kind;
        metaballsChanged = 1;
    });
    return LineEnd::True;
}

void copyName(char* field, size_t size, const std::string& text)
{
    std::snprintf(field, size, "%s", text.c_str());  // cut to the field
}

void countNodes(BoneTree* tree, int* count)
{
    *count = 0;
    if (tree && tree->root) countTreeNodes(tree, tree->root, count);
}

LineEnd renameNode(DuzAzedovLine& line)
{
    std::string from = line.word(2);
    std::string to = line.word(3);
    for (char& c : from) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : to) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (to.size() > 1 && to[1] == '_') to[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(to[0])));
    if (duzAzedovAddedMode != 0 || duzAzedovSelectionMode != 0) return LineEnd::True;
    const ObjectTable world = worldTable(line.scene);
    MeshObject* current = tableObject(world, line.scene->currentObject);
    if (!current) return LineEnd::True;
    int count = 0;
    countNodes(current->boneTree, &count);
    if (count <= 0) return LineEnd::True;
    for (int n = 0; n < tableCount(world); ++n) {
        MeshObject* object = world.objects[n];
        if (!object) continue;
        int nodes = 0;
        countNodes(object->boneTree, &nodes);
        if (nodes != count) continue;
        for (int id = 0; id < count; ++id) {
            BoneNode* node = nullptr;
            findTreeNode(object->boneTree, object->boneTree->root, &node, id);
            if (!node) continue;
            char upper[kBoneNameSize];
            std::snprintf(upper, sizeof upper, "%s", node->name);
            for (char* c = upper; *c; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
            if (from == upper) copyName(node->name, sizeof node->name, to);
        }
    }
    return LineEnd::True;
}

LineEnd setNames(DuzAzedovLine& line)
{
    std::string name;
    for (int n = 1; n < line.words.count(); ++n) {
        name += ' ';
        name += line.word(n);
    }
    if (duzAzedovSelectionMode == 1) {
        forEachTarget(line.scene, [&](MeshObject* object, int) { copyName(object->name, sizeof object->name, name); });
        return LineEnd::True;
    }
    const ObjectTable world = worldTable(line.scene);
    for (int n = 0; n < tableCount(world); ++n) {
        if (MeshObject* object = world.objects[n]) copyName(object->name, sizeof object->name, name);
    }
    return LineEnd::True;
}

bool namedTag(const MeshObject* object) { return std::strcmp(object->name, "TAG") == 0; }

// The attribute commands of one table: the selection, or the current object
// unless it is a marker named "TAG". The added-object attributes leave the
// markers alone in the selection too; SMOOTHING takes every selected object.
template <class F>
void forEachAttributeTarget(SceneContext* scene, bool addedOnly, F&& f)
{
    if ((duzAzedovAddedMode == 1) != addedOnly) return;
    if (duzAzedovSelectionMode == 1) {
        forEachTarget(scene, [&](MeshObject* object, int n) {
            if (!addedOnly || !namedTag(object)) f(object, n);
        });
        return;
    }
    const int n = scene->currentObject;
    MeshObject* object = currentTarget(scene);
    if (object && !namedTag(object)) f(object, n);
}

LineEnd smoothing(DuzAzedovLine& line)
{
    const int32_t n = commandInt(line.word(1));
    SceneContext* scene = line.scene;
    forEachAttributeTarget(scene, false, [&](MeshObject*, int index) {
        if (index < kSceneSmoothingEntries) scene->package.smoothing[index] = static_cast<uint8_t>(n & 0xff);
    });
    return LineEnd::True;
}

// The environment-mapping byte is the object's `bump` switch.
LineEnd envMapping(DuzAzedovLine& line)
{
    const uint8_t on = commandInt(line.word(1)) != 0 ? 1 : 0;
    forEachAttributeTarget(line.scene, true, [&](MeshObject* object, int) { object->bump = on; });
    return LineEnd::True;
}

// An added object's collision shape is its part-flags byte (0 box, 4 sphere,
// 5 mesh, 6 full mesh; a table reset leaves 6).
LineEnd collisionShape(SceneContext* scene, uint8_t shape)
{
    forEachAttributeTarget(scene, true, [&](MeshObject*, int index) { scene->addedPartFlags[index] = shape; });
    return LineEnd::True;
}

}  // namespace

LineEnd runKindCommands(DuzAzedovLine& line)
{
    const std::string& w0 = line.word(0);
    if (w0 == "ALLEXTERIOR") return allExterior(line.scene);
    if (w0 == "SET") {
        if (line.is(1, "EMPTY")) return setKind(line, 0);
        if (line.is(1, "PLAIN")) return setKind(line, 1);
        if (line.is(1, "EXTERIOR")) return setKind(line, 2);
        return LineEnd::Continue;
    }
    if (w0 == "SETEMPTY") return setKind(line, 0);
    if (w0 == "SETPLAIN") return setKind(line, 1);
    if (w0 == "SETEXTERIOR") return setKind(line, 2);
    if (w0 == "METABALLS") return metaballs(line);
    if (w0 == "RENAME") return line.is(1, "NODE") ? renameNode(line) : LineEnd::Continue;
    if (w0 == "SETNAMES") return setNames(line);
    if (w0 == "SMOOTHING") return smoothing(line);
    if (w0 == "ENVMAPPING") return envMapping(line);
    if (w0 == "SETMESH") return collisionShape(line.scene, 5);
    if (w0 == "SETBOX") return collisionShape(line.scene, 0);
    if (w0 == "SETFULLMESH") return collisionShape(line.scene, 6);
    if (w0 == "SETSPHERE") return collisionShape(line.scene, 4);
    if (w0 == "STYLE1" || w0 == "STYLE2") {
        duzAzedovStyle = w0 == "STYLE2" ? 1 : 0;
        return LineEnd::True;
    }
    if (w0 == "POS1" || w0 == "POS2" || w0 == "POS3") {
        duzAzedovPlacementMode = w0[3] - '1';  // stored only: nothing reads it
        return LineEnd::True;
    }
    if (w0 == "FIT") return line.is(1, "SELECTED") ? LineEnd::True : LineEnd::Continue;
    if (w0 == "TOPOLOGIZE") return LineEnd::True;
    // LOADBANK TEX is accepted during a bank load and changes nothing; the
    // other LOADBANK forms come with the model import.
    if (w0 == "LOADBANK" && line.is(1, "TEX")) return LineEnd::True;
    return LineEnd::Continue;
}
