// kru-pack: writes a scene package from a main script and stored files.
//   kru-pack -o OUT --script FILE [--script1|--script2|--script3 FILE]
//            [--file PATH]... [--texture N=FILE.png]... [--demo-geometry]
//            [--demo-figure] [--render-mode M] [--super-render] [--options HEX]
//            [--demo-mirror] [--light X,Y,Z,R,G,B,ATT]...
//   kru-pack --repack IN -o OUT [--options HEX]
// The scene is made without a render device: the main script with its 16
// settings at 0, the further scripts when given, each --file stored under its
// bare file name (images, sounds, nested packages for secondary scenes) and
// the render mode (0 to 3, default 0). --super-render stores the lighting
// state 1, with which the player's load builds the scene for super render
// (a scene without stored lighting). --repack loads IN with the package
// reader and writes it again. --texture puts the PNG's pixels into texture
// slot N (0 to 447) with the PNG bytes as its stored file; --demo-geometry
// adds a floor and a cube (world objects of kind 2, smoothing 1) and one
// light, which is stored only when a render device exists; --demo-figure
// adds after them FIGURE, a skinned box of two bones standing beside the
// cube (x 2.5 to 3.5, y 0 to 2, z -0.5 to 0.5, its bones at rest), as
// a skinned world object with its bone tree and skin. The options
// default to 0x3 less 0x1 with --demo-geometry or --demo-figure and less 0x2 with a texture,
// and to 0 (every section) for a repack, which keeps the keyframes too; any
// option word is taken.
// --demo-mirror adds after them MIRROR, a mirror floor under the demo cube:
// an EMPTY world object with one reflection plane whose faces are in the
// additive layer that carries a mirror's mask; the demo cube becomes PLAIN,
// as mirrors reflect no EXTERIOR object. It clears option 0x1 as
// --demo-geometry does.
// --demo-upright turns the demo objects over (with --demo-geometry): their
// faces wound as an EXTERIOR object's are stored (the engine turns them over
// to draw them, so the drawn sides face outwards), the cube standing on the
// floor's upper face (the engine's y points down: y from -2.5 to -0.5), the
// figure beside it and the mirror at its foot lifted with it (y -0.5), and
// the orbit camera above them (ydep -400).
// --light stores a scene light (the next light number, in the order given):
// position, colour (0 to 1) and attenuation, switched on; the precalculated
// lighting of a super render (ToggleSuperRendu, --super-render) is computed
// from the package's lights, which a script can move and colour but not
// add. It clears option 0x1 as --demo-geometry does.
// The main script is compiled as the player compiles it (against the
// binding table, its #include files found among the stored files, then beside
// the script): a script with compile messages is refused, the messages
// printed, as the player would play it without the functions they name.
// --unchecked-script packs it unchecked, for engines that bind natives of
// their own (the tests' output natives). A repacked package must load whole: one the reader finds cut short or with
// a block that does not decode is refused.
// Exit codes: 0 written; 1 an input does not decode, the main script does
// not compile or the package cannot be written; 2 usage errors and
// unreadable input files. --help (-h) prints the usage on the standard output.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "assets/package_files.h"
#include "assets/png_image.h"
#include "bindings/script_bindings.h"
#include "engine/keyframe_animation.h"
#include "mesh/bone_tree.h"
#include "mesh/mesh_object.h"
#include "package/package_demo_geometry.h"
#include "package/package_demo_mirror.h"
#include "package/package_header.h"
#include "package/package_keyframes.h"
#include "package/package_objects.h"
#include "package/package_reader.h"
#include "package/package_writer.h"
#include "render/device/render_device.h"
#include "scene/scene_animation.h"
#include "scene/scene_context.h"
#include "scene/texture_slots.h"
#include "script/compiler/compile_lock.h"
#include "script/compiler/compile_messages.h"
#include "script/compiler/script_link.h"
#include "script/compiler/script_machine.h"
#include "script/compiler/script_program_parser.h"
#include "script/compiler/script_source.h"
#include "script/runtime/run_script.h"

namespace {

constexpr int kExitWritten = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr size_t kStoredNameMax = 1023;
// The range of a --light light: the engine's light reach, beyond which the
// precalculated lighting has faded to nothing.
constexpr float kLightRange = 12.0f;
// The largest stored file: its entry (name, NUL, size and bytes) must fit
// the package's int32 entry size.
constexpr size_t kStoredFileMax = size_t(INT32_MAX) - kStoredNameMax - 8;

constexpr const char* kUsage =
    "usage: kru-pack -o OUT --script FILE [--script1|--script2|--script3 FILE] [--file PATH]...\n"
    "                [--texture N=FILE.png]... [--demo-geometry] [--demo-figure] [--render-mode M]\n"
    "                [--super-render] [--demo-upright]\n"
    "                [--demo-mirror] [--light X,Y,Z,R,G,B,ATT]...\n"
    "                [--options HEX] [--unchecked-script]\n"
    "       kru-pack --repack IN -o OUT [--options HEX]\n";

int usage(const char* why)
{
    if (why) std::fprintf(stderr, "kru-pack: %s\n", why);
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

int help()
{
    std::fputs(kUsage, stdout);
    std::fputs(
        "Writes the scene package OUT from a main script (which must compile), further scripts, stored files\n"
        "and textures; the player plays the package its data/player.conf names (make run PACKAGE=OUT).\n"
        "  -o OUT                    the package to write (written beside it, then renamed)\n"
        "  --script FILE             the main script: OPEN() once, LOOP() every frame, CLOSE() at the end\n"
        "  --script1|2|3 FILE        further scripts, for the routines that compile them\n"
        "  --file PATH               a stored file, kept under its bare name (images, sounds, #include files,\n"
        "                            packages of secondary scenes)\n"
        "  --texture N=FILE.png      texture slot N (0 to 447) from a PNG\n"
        "  --demo-geometry           a demo floor and cube; --demo-upright turns them over (cube on the floor)\n"
        "  --demo-figure             a skinned figure of two bones beside the cube\n"
        "  --demo-mirror             a mirror floor under the demo cube\n"
        "  --render-mode M           the render mode, 0 to 3 (default 0)\n"
        "  --super-render            the lighting state 1: the player builds the scene for super render\n"
        "  --light X,Y,Z,R,G,B,ATT   a scene light (colour 0 to 1, attenuation above 0)\n"
        "  --options HEX             the writer's option word\n"
        "  --unchecked-script        pack the main script without compiling it (for an engine with natives\n"
        "                            of its own, such as a test's)\n"
        "  --repack IN               load the package IN and write it again with every section\n"
        "Exit 0 written; 1 an input does not decode, the main script does not compile (its messages are\n"
        "printed) or the package cannot be written; 2 usage errors and unreadable files.\n",
        stdout);
    return kExitWritten;
}

bool readWholeFile(const char* path, std::vector<uint8_t>* bytes, size_t limit)
{
    FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    uint8_t buffer[65536];
    size_t got;
    bool ok = true;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        if (bytes->size() + got > limit) {
            ok = false;
            break;
        }
        bytes->insert(bytes->end(), buffer, buffer + got);
    }
    if (std::ferror(file)) ok = false;
    std::fclose(file);
    return ok;
}

bool parseHex(const char* text, uint32_t* value)
{
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(text, &end, 16);
    if (errno || !end || *end || end == text || text[0] == '-' || v > 0xFFFFFFFFul) return false;
    *value = uint32_t(v);
    return true;
}

struct Arguments {
    const char* out = nullptr;
    const char* repack = nullptr;
    const char* scripts[kSceneScriptTexts] = {};
    std::vector<const char*> files;
    std::vector<std::pair<int, const char*>> textures;
    bool demoGeometry = false;
    bool demoFigure = false;
    bool superRender = false;
    bool optionsGiven = false;
    int renderMode = 0;
    uint32_t options = kWriteScriptOnly;
    bool demoMirror = false;
    bool demoUpright = false;
    bool checkScript = true;  // --unchecked-script clears it
    struct Light {
        float values[7];  // x, y, z, r, g, b, attenuation
    };
    std::vector<Light> lights;
};

// X,Y,Z,R,G,B,ATT: seven numbers, the colour from 0 to 1, the attenuation
// above 0.
bool parseLight(const char* text, Arguments::Light* light)
{
    const char* p = text;
    for (int k = 0; k < 7; k++) {
        char* end = nullptr;
        errno = 0;
        const float v = std::strtof(p, &end);
        if (errno || end == p || !std::isfinite(v)) return false;
        if (k < 6 ? *end != ',' : *end != '\0') return false;
        if (k >= 3 && k < 6 && (v < 0.0f || v > 1.0f)) return false;
        if (k == 6 && v <= 0.0f) return false;
        light->values[k] = v;
        p = end + 1;
    }
    return true;
}

// 0 when the arguments are usable, -1 for --help, else the exit code (the
// message printed). An option's value that looks like an option is refused.
int parseArguments(int argc, char** argv, Arguments* a)
{
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        // A value that looks like an option (not a negative number) is missing.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) return nullptr;
            const char* next = argv[i + 1];
            if (next[0] == '-' && next[1] && !std::isdigit((unsigned char)next[1])) return nullptr;
            return argv[++i];
        };
        const char* v = nullptr;
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) return -1;
        if (std::strcmp(arg, "--demo-upright") == 0) {
            a->demoUpright = true;
            continue;
        }
        if (std::strcmp(arg, "--unchecked-script") == 0) {
            a->checkScript = false;
            continue;
        }
        if (std::strcmp(arg, "-o") == 0) {
            if (!(v = value()) || a->out) return usage("-o needs one file");
            a->out = v;
        } else if (std::strcmp(arg, "--repack") == 0) {
            if (!(v = value()) || a->repack) return usage("--repack needs one package");
            a->repack = v;
        } else if (std::strcmp(arg, "--script") == 0 || std::strcmp(arg, "--script1") == 0 ||
                   std::strcmp(arg, "--script2") == 0 || std::strcmp(arg, "--script3") == 0) {
            int n = arg[8] ? arg[8] - '0' : 0;
            if (!(v = value()) || a->scripts[n]) return usage("each script is given once");
            a->scripts[n] = v;
        } else if (std::strcmp(arg, "--file") == 0) {
            if (!(v = value())) return usage("--file needs a path");
            a->files.push_back(v);
        } else if (std::strcmp(arg, "--render-mode") == 0) {
            if (!(v = value()) || !v[0] || v[1] || v[0] < '0' || v[0] > '3')
                return usage("the render mode is 0, 1, 2 or 3");
            a->renderMode = v[0] - '0';
        } else if (std::strcmp(arg, "--options") == 0) {
            if (!(v = value()) || !parseHex(v, &a->options)) return usage("--options needs a hexadecimal word");
            a->optionsGiven = true;
        } else if (std::strcmp(arg, "--texture") == 0) {
            // N=FILE: N a slot number 0 to 447, each slot once.
            char* end = nullptr;
            if (!(v = value())) return usage("--texture needs N=FILE.png");
            errno = 0;
            long n = std::strtol(v, &end, 10);
            if (errno || end == v || *end != '=' || !end[1] || n < 0 || n >= kSceneTextureCount)
                return usage("--texture needs N=FILE.png with N from 0 to 447");
            for (const auto& t : a->textures)
                if (t.first == int(n)) return usage("each texture slot is given once");
            a->textures.push_back({int(n), end + 1});
        } else if (std::strcmp(arg, "--demo-geometry") == 0) {
            a->demoGeometry = true;
        } else if (std::strcmp(arg, "--demo-figure") == 0) {
            a->demoFigure = true;
        } else if (std::strcmp(arg, "--super-render") == 0) {
            a->superRender = true;
        } else if (std::strcmp(arg, "--demo-mirror") == 0) {
            a->demoMirror = true;
        } else if (std::strcmp(arg, "--light") == 0) {
            Arguments::Light light;
            if (!(v = value()) || !parseLight(v, &light))
                return usage("--light needs X,Y,Z,R,G,B,ATT (the colour 0 to 1, the attenuation above 0)");
            if (a->lights.size() >= size_t(kSceneLights)) return usage("too many lights");
            a->lights.push_back(light);
        } else {
            return usage((std::string("unknown argument ") + arg).c_str());
        }
    }
    if (!a->out) return usage("no output file (-o)");
    if (a->demoUpright && !a->demoGeometry) return usage("--demo-upright needs --demo-geometry");
    if (a->repack) {
        bool other = a->files.size() > 0 || a->renderMode != 0 || !a->textures.empty() || a->demoGeometry ||
                     a->demoFigure || a->superRender || a->demoMirror || !a->lights.empty();
        for (const char* script : a->scripts) other = other || script;
        if (other) return usage("--repack takes only -o and --options");
    } else if (!a->scripts[0]) {
        return usage("no main script (--script)");
    }
    if (!a->optionsGiven) {
        if (a->repack) a->options = 0;  // a repack keeps every section
        if (a->demoGeometry || a->demoFigure) a->options &= ~kWriteNoObjects;
        if (!a->textures.empty()) a->options &= ~kWriteNoTextures;
        if (a->demoMirror) a->options &= ~kWriteNoObjects;
        if (!a->lights.empty()) a->options &= ~kWriteNoObjects;
    }
    return 0;
}

// A script file as a scene text; the exit code on failure.
int loadScript(SceneContext* scene, int n, const char* path)
{
    std::vector<uint8_t> bytes;
    if (!readWholeFile(path, &bytes, size_t(INT32_MAX) - 2)) {
        std::fprintf(stderr, "kru-pack: cannot read %s\n", path);
        return kExitUsage;
    }
    if (!bytes.empty() && std::memchr(bytes.data(), 0, bytes.size())) {
        std::fprintf(stderr, "kru-pack: %s is not a script text (it holds a NUL byte)\n", path);
        return kExitFailed;
    }
    char* text = static_cast<char*>(std::malloc(bytes.size() + 1));
    if (!text) {
        std::fprintf(stderr, "kru-pack: out of memory\n");
        return kExitFailed;
    }
    if (!bytes.empty()) std::memcpy(text, bytes.data(), bytes.size());
    text[bytes.size()] = '\0';
    std::free(scene->scriptTexts[n]);
    scene->scriptTexts[n] = text;
    return 0;
}

int storeFile(SceneContext* scene, const char* path)
{
    char name[kStoredNameMax + 1];
    packageBareFileName(path, name, kStoredNameMax);
    if (!name[0] || std::strlen(name) >= kStoredNameMax) {
        std::fprintf(stderr, "kru-pack: %s has no usable file name (1 to 1,022 characters)\n", path);
        return kExitUsage;
    }
    if (findPackageFileInSet(&scene->packageFiles, name)) {
        std::fprintf(stderr, "kru-pack: two stored files are named %s\n", name);
        return kExitUsage;
    }
    std::vector<uint8_t> bytes;
    if (!readWholeFile(path, &bytes, kStoredFileMax)) {
        std::fprintf(stderr, "kru-pack: cannot read %s (or it is too large to store)\n", path);
        return kExitUsage;
    }
    if (!packageFilesAdd(&scene->packageFiles, name, bytes.data(), int32_t(bytes.size()))) {
        std::fprintf(stderr, "kru-pack: out of memory\n");
        return kExitFailed;
    }
    return 0;
}

// Texture slot n from a PNG file: its pixels as RGBA and its bytes as the
// slot's stored file. The exit code on failure.
int loadTexture(SceneContext* scene, int n, const char* path)
{
    std::vector<uint8_t> bytes;
    if (!readWholeFile(path, &bytes, kStoredFileMax)) {
        std::fprintf(stderr, "kru-pack: cannot read %s\n", path);
        return kExitUsage;
    }
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
    if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0) {
        std::fprintf(stderr, "kru-pack: %s is not a PNG image\n", path);
        return kExitFailed;
    }
    // The decoder answers damage and forms PNG does not define with stand-in
    // images: only a whole image is taken.
    if (!isCompletePNGMemory(bytes.data(), bytes.size())) {
        std::fprintf(stderr, "kru-pack: %s does not decode\n", path);
        return kExitFailed;
    }
    ImageBuffer image;
    decodePNGMemory(bytes.data(), bytes.size(), &image, kPngAlphaOpaque, 255);
    if (!image.pixels || image.width <= 0 || image.height <= 0) {
        imageBufferRelease(&image);
        std::fprintf(stderr, "kru-pack: %s does not decode\n", path);
        return kExitFailed;
    }
    size_t count = size_t(image.width) * size_t(image.height);
    auto* rgba = static_cast<uint8_t*>(std::malloc(count * 4));
    auto* stored = static_cast<uint8_t*>(std::malloc(bytes.size()));
    if (!rgba || !stored) {
        std::free(rgba);
        std::free(stored);
        imageBufferRelease(&image);
        std::fprintf(stderr, "kru-pack: out of memory\n");
        return kExitFailed;
    }
    for (size_t i = 0; i < count; i++) {
        if (image.isGrey) {
            rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = image.pixels[i];
            rgba[i * 4 + 3] = 255;
        } else {
            std::memcpy(rgba + i * 4, image.pixels + i * 4, 4);
        }
    }
    std::memcpy(stored, bytes.data(), bytes.size());
    TextureSlot& slot = scene->textureTables.textures[n];
    slot.inUse = 1;
    slot.pixels = rgba;
    slot.width = image.width;
    slot.height = image.height;
    slot.alphaFlag = image.hasAlpha ? 1 : 0;
    slot.alphaPercent = 100;
    slot.storedBytes = stored;
    slot.storedSize = int32_t(bytes.size());
    imageBufferRelease(&image);
    return 0;
}

// FIGURE: a box of 8 corners and 12 faces on texture 0, skinned to a
// two-bone tree at rest: the lower half of the box (y below 1) follows the
// root, the upper half its child. Appended as the next world object with its
// tree; false (nothing added) when memory runs out or the table is full.
bool addDemoFigure(SceneContext* scene)
{
    if (scene->worldCount < 0 || scene->worldCount >= kSceneWorldObjects) return false;
    const Vector3 lo = {2.5f, 0.0f, -0.5f}, hi = {3.5f, 2.0f, 0.5f};
    MeshObject* figure = newMeshObject();
    BoneTree* tree = newBoneTree();
    BoneNode* root = newBoneNode(nullptr, 0);
    BoneNode* upper = root ? newBoneNode(root, 1) : nullptr;
    if (figure) MeshObject_allocate(figure, 8, 12);
    if (!figure || !figure->vertices || !figure->faces || !tree || !root || !upper || !addBoneChild(root, upper)) {
        deleteMeshObject(figure);
        if (tree) deleteBoneTree(tree);
        deleteBoneNode(upper);
        deleteBoneNode(root);
        return false;
    }
    std::snprintf(figure->name, sizeof figure->name, "FIGURE");
    figure->kind = kMeshKindExterior;
    figure->skinned = 1;
    for (int i = 0; i < 8; i++) {
        MeshVertex& v = figure->vertices[i];
        v.pos = {(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z};
        v.uv = {(i & 1) ? 1.0f : 0.0f, (i & 2) ? 1.0f : 0.0f};
        const int16_t bone = (i & 2) ? 1 : 0;
        for (int k = 0; k < 4; k++) v.boneIndices[k] = bone;
        v.colour[0] = 1.0f;  // the weights: all on the first bone index
        v.colour[1] = v.colour[2] = v.colour[3] = 0.0f;
    }
    static const int kFaces[12][3] = {{0, 1, 3}, {0, 3, 2}, {4, 6, 7}, {4, 7, 5}, {0, 4, 5}, {0, 5, 1},
                                      {2, 3, 7}, {2, 7, 6}, {0, 2, 6}, {0, 6, 4}, {1, 5, 7}, {1, 7, 3}};
    for (int f = 0; f < 12; f++)
        for (int k = 0; k < 3; k++) figure->faces[f].v[k] = kFaces[f][k];
    refreshFaceVertexPointers(figure);
    root->pivot = {3.0f, 0.0f, 0.0f};
    upper->pivot = {3.0f, 1.0f, 0.0f};
    for (BoneNode* node : {root, upper}) {
        std::snprintf(node->name, sizeof node->name, node == root ? "hips" : "chest");
        setBoneKeyEulers(node, 0, {0.0f, 0.0f, 0.0f});
    }
    tree->root = root;
    allocateTreeMatrices(tree, 2);
    const int n = scene->worldCount++;
    scene->worldObjects[n] = figure;
    scene->worldBoneTrees[n] = figure->boneTree = tree;
    scene->package.smoothing[n] = 1;
    return true;
}

// Every demo object turned over: each face's winding reversed, and all but
// the floor (world object 0) lifted by 2.5 onto its upper face: the cube and
// the figure with their bone pivots and the mirror with its reflection plane,
// so that each keeps its place against the cube (the figure beside it, the
// mirror at its foot). The camera is turned above them.
constexpr float kUprightLift = -2.5f;

void liftBones(BoneNode* node)
{
    if (!node) return;
    node->pivot.y += kUprightLift;
    for (int c = 0; c < node->childCount && c < kBoneChildSlots; c++) liftBones(node->children[c]);
}

void turnDemoGeometryUpright(SceneContext* scene)
{
    if (scene->worldCount < 2) return;
    for (int n = 0; n < scene->worldCount && n < kSceneWorldObjects; n++) {
        MeshObject* object = scene->worldObjects[n];
        if (!object || !object->faces) continue;
        for (int f = 0; f < object->faceCount; f++) {
            std::swap(object->faces[f].v[1], object->faces[f].v[2]);
            std::swap(object->faces[f].cornerUV[1], object->faces[f].cornerUV[2]);
        }
        if (n > 0 && object->vertices) {
            for (int i = 0; i < object->vertexCount; i++) object->vertices[i].pos.y += kUprightLift;
            // A plane a x + b y + c z + d = 0 moved by (0, lift, 0).
            for (int k = 0; k < object->planeCount && k < 6; k++)
                object->planes[k].w -= object->planes[k].y * kUprightLift;
            if (scene->worldBoneTrees[n]) liftBones(scene->worldBoneTrees[n]->root);
        }
        refreshFaceVertexPointers(object);
    }
    scene->ydep = -400;
    scene->dayLightVector = {0.0f, 0.8f, 0.6f};
}

// The texture slots' buffers (the scene's deletion leaves them).
void releaseTextureSlots(SceneContext* scene)
{
    for (auto* table : {&scene->textureTables.textures, &scene->textureTables.bumps})
        for (TextureSlot& slot : *table) {
            for (uint8_t** p : {&slot.pixels, &slot.lowPixels, &slot.storedBytes, &slot.storedBytes2, &slot.toneCopy,
                                &slot.normalMap}) {
                std::free(*p);
                *p = nullptr;
            }
        }
}

// The scene's lights and then the --light lights, put where the package
// writer reads them: the light table of a render device (one without a GL
// context, which stands in for the player's) and the scene's own. The scene's
// own come first: the demo geometry's light, or a repacked package's lights.
void storeLights(SceneContext* scene, RenderDevice* device, const std::vector<Arguments::Light>& lights)
{
    scene->device = device;
    int n = std::clamp(scene->lightCount, 0, kSceneLights);
    for (int k = 0; k < n; k++) device->lights[k] = scene->lights[k];
    for (const Arguments::Light& l : lights) {
        if (n >= kSceneLights) break;
        const float* v = l.values;
        setPointLight(device, n, {v[0], v[1], v[2]}, v[3], v[4], v[5], v[6], kLightRange);
        LightRecord& light = device->lights[n];
        light.enabled = 1;
        light.on = 1;
        scene->lights[n] = light;
        n++;
    }
    scene->lightCount = device->lightCount = n;
}

// The #include files of the main script's check: the files stored in the
// package being written, then the script's own folder.
const PackageFileSet* includeFiles = nullptr;
std::string includeFolder;

const uint8_t* storedInclude(const char* name, int32_t* length)
{
    const PackageFileEntry* entry = findPackageFileInSet(includeFiles, name);
    if (length) *length = entry ? entry->length : 0;
    return entry ? entry->data : nullptr;
}

const char* includeDirectory() { return includeFolder.c_str(); }

// Compiles and links the main script as the player's start does; its
// messages go to the standard error. True when there are none.
bool mainScriptCompiles(SceneContext* scene, const char* path)
{
    const char* text = scene->scriptTexts[0] ? scene->scriptTexts[0] : "";
    includeFiles = &scene->packageFiles;
    const char* slash = std::strrchr(path, '/');
    includeFolder = slash ? std::string(path, size_t(slash - path)) : std::string();
    setScriptIncludeSource({storedInclude, includeDirectory});
    installScriptRuntime();
    registerScriptBindings();
    ScriptMachine* machine = newScriptMachine();
    std::lock_guard<std::recursive_mutex> compiling(scriptCompileLock());
    setCompileReportMode(kCompileReportCollect);
    startCompileReport("");
    resetCompileErrorCount();
    const bool parsed = compileScriptText(machine, text);
    const bool linked = linkScriptProgram(machine, scriptBindingTable(), scriptBindingExtraTable());
    // A missing OPEN() or CLOSE() is said, but the script links and plays
    // (only LOOP() is required): those two lines alone refuse nothing.
    const int messages = compileMessages.count;
    int refusing = linked ? 0 : 1;
    for (int i = 0; i < messages; ++i) {
        const char* message = compileMessageAt(i);
        std::fprintf(stderr, "%s\n", message);
        if (!std::strstr(message, "-> [Missing OPEN() definition.]") &&
            !std::strstr(message, "-> [Missing CLOSE() definition.]"))
            refusing++;
    }
    clearCompileMessages();
    setCompileReportMode(kCompileReportSilent);
    setMessageFunction(nullptr);
    deleteScriptMachine(machine);
    setScriptIncludeSource({});
    includeFiles = nullptr;
    if (parsed && refusing == 0) return true;
    std::fprintf(stderr, "kru-pack: %s does not compile (%d message%s above; the line numbers are the script's)\n",
                 path, messages, messages == 1 ? "" : "s");
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    Arguments a;
    if (int code = parseArguments(argc, argv, &a)) return code < 0 ? help() : code;

    SceneContextPtr scene = makeSceneContext();
    if (!scene) {
        std::fprintf(stderr, "kru-pack: out of memory\n");
        return kExitFailed;
    }
    // The repacked scene's keyframe store, which the reader fills and the
    // writer writes again.
    struct AnimationDeleter {
        void operator()(SceneAnimation* record) const
        {
            freeAnimationKeyTables(record);
            delete record;
        }
    };
    std::unique_ptr<SceneAnimation, AnimationDeleter> animation(new SceneAnimation);
    std::unique_ptr<RenderDevice> lightDevice;  // holds the lights for the writer
    SceneAnimation_construct(animation.get());
    scene->keyframeStore = animation.get();
    setKeyframeStoreRoutine(storePackageKeyframes);
    if (a.repack) {
        if (FILE* probe = std::fopen(a.repack, "rb")) {
            // The reader takes any bytes as a package; a repack wants one
            // that at least starts as one.
            char magic[4] = {};
            size_t got = std::fread(magic, 1, sizeof magic, probe);
            std::fclose(probe);
            if (got != sizeof magic || std::memcmp(magic, "KRU", 4) != 0) {
                std::fprintf(stderr, "kru-pack: %s is not a scene package (no KRU magic)\n", a.repack);
                return kExitFailed;
            }
        } else {
            std::fprintf(stderr, "kru-pack: cannot read %s\n", a.repack);
            return kExitUsage;
        }
        if (loadScenePackage(scene.get(), a.repack, 0) == kPackageLoadFailed || lastPackageInputEnd().section) {
            releasePackageMeshes(scene.get());
            releaseTextureSlots(scene.get());
            std::fprintf(stderr, "kru-pack: %s does not load as a whole scene package (the line above says why)\n",
                         a.repack);
            return kExitFailed;
        }
        // The reader keeps the lights in the scene's copies when there is no
        // render device; the writer takes them from one.
        if (scene->lightCount > 0) {
            lightDevice = std::make_unique<RenderDevice>();
            storeLights(scene.get(), lightDevice.get(), {});
        }
    } else {
        for (int n = 0; n < kSceneScriptTexts; n++)
            if (a.scripts[n])
                if (int code = loadScript(scene.get(), n, a.scripts[n])) return code;
        for (const char* path : a.files)
            if (int code = storeFile(scene.get(), path)) return code;
        if (a.checkScript && !mainScriptCompiles(scene.get(), a.scripts[0])) return kExitFailed;
        for (const auto& t : a.textures)
            if (int code = loadTexture(scene.get(), t.first, t.second)) {
                releaseTextureSlots(scene.get());
                return code;
            }
        if ((a.demoGeometry && !addPackageDemoGeometry(scene.get())) || (a.demoFigure && !addDemoFigure(scene.get()))) {
            releasePackageMeshes(scene.get());
            releaseTextureSlots(scene.get());
            std::fprintf(stderr, "kru-pack: out of memory\n");
            return kExitFailed;
        }
        if (a.demoMirror && !addPackageDemoMirror(scene.get())) {
            releasePackageMeshes(scene.get());
            releaseTextureSlots(scene.get());
            std::fprintf(stderr, "kru-pack: out of memory\n");
            return kExitFailed;
        }
        if (a.demoUpright) turnDemoGeometryUpright(scene.get());
        scene->renderMode = scene->renderModeInterior = scene->renderModeDynamic = a.renderMode;
        if (!a.lights.empty()) {
            lightDevice = std::make_unique<RenderDevice>();
            storeLights(scene.get(), lightDevice.get(), a.lights);
        }
        scene->package.cameraValues[1] = a.superRender ? 1 : 0;  // the lighting state
    }
    // A repack keeps the world precalculation and the lightmap layout the
    // package had.
    PackageHeader loaded{};
    if (a.repack) packageHeaderFromBytes(&loaded, scene->header);
    const uint8_t lightmapRequest = loaded.precalcVersion != 0 ? 1 : 0;
    const uint8_t lightmapCompression = loaded.lightmapsFormat == 3 ? 1 : 0;
    bool written = writeScenePackage(scene.get(), a.out, lightmapRequest, 0, lightmapCompression, a.options);
    scene->device = nullptr;
    releasePackageMeshes(scene.get());
    releaseTextureSlots(scene.get());
    return written ? kExitWritten : kExitFailed;
}
