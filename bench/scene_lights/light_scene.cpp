/*
 * Builds one fixed scene of wall cubes, small boxes and lights behind a hidden GL window, and
 * gives a bench the helpers to draw it and compare pictures. setUp opens the device, sets the
 * camera, then adds the objects before the lights, since some lights are carried by objects. The
 * result sits in function statics, so callers share one scene, and the modes chosen by useModes
 * stay in force until the next call. A frame needs useModes once, then markObjectsVisible and
 * clearTarget before drawing; readPicture fetches the pixels for the comparison, hash and sample.
 */
#include "bench/scene_lights/light_scene.h"

#include <GL/glew.h>
#include <SDL2/SDL.h>

#include <cmath>

#include "base/matrix4.h"
#include "bench/scene_lights/gl_record.h"
#include "mesh/mesh_object.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "renderers/builtin_effects.h"
#include "scene/scene_package_state.h"
#include "scene/scene_vertex_buffers.h"
#include "scene/visibility_tests.h"
#include "tests/renderers/daylit_world.h"

namespace lightscene {
namespace {

constexpr uint32_t kAddedFormat = VB_XYZ | VB_NORMAL | VB_DIFFUSE | VB_TEX0 | VB_VERTEX_UV | VB_VERTEX_MAP;
constexpr int kMapSurfaces = 21;  // SECONDARY1 (the frame) to SECONDARY21 (the shadow maps)

void solid(RenderDevice* d, int nt, uint8_t r, uint8_t g, uint8_t b)
{
    std::vector<uint8_t> px(4 * 4 * 4);
    for (size_t i = 0; i < px.size(); i += 4) px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = 255;
    setTextureImage(d, nt, 4, 4, px.data(), 4, 4, 1);
}

bool makeWorld(SceneContext* s, RenderDevice* d)
{
    if (!addWallCubes(s, d)) return false;
    for (int j = 0; j < kWorld; j++) {
        MeshObject* w = s->worldObjects[j];
        // Reads the kind that addWallCubes has already set: -666 in slot 0 stands for the
        // daylight, -1 leaves the slot empty.
        w->lightLinks[0] = w->kind == kMeshKindExterior ? -666 : -1;
        w->lightLinks[1] = j % kLights;
        // The offset of 3 keeps the two lights of a cube different: cube 6 gets lights 6 and 1.
        w->lightLinks[2] = (j + 3) % kLights;
        // Just over the half diagonal of a cube of half side 0.4 (0.693), so the sphere encloses
        // it.
        w->radius = w->drawRadius = w->cullRadius = 0.7f;
        // Its faces take the lights of all three slots (the subsets' light
        // mask), as a package's dynamically lit faces do.
        for (VertexBufferSubset* u = s->worldVertexBuffers[j]->firstSubset; u; u = u->next) u->extra = 7;
    }
    return true;
}

bool makeAdded(SceneContext* s, RenderDevice* d)
{
    // 2,000 added boxes nearer the camera, placed by their world matrices.
    for (int k = 0; k < kAdded; k++) {
        MeshObject* o = daylit::newFacesObject(box({0, 0, 0}, 0.15f));
        const int n = appendSceneAddedObject(s, o);
        if (n < 0) return false;
        s->addedVertexBuffers[n] = buildSceneVertexBuffer(d, o, kAddedFormat);
        if (!s->addedVertexBuffers[n]) return false;
        // Every link is emptied first, so that only the two slots set below name a light.
        for (int l = 0; l < 16; l++) o->lightLinks[l] = o->lightLinks2[l] = -1;
        o->lightLinks[0] = -666;
        o->lightLinks[1] = k % kLights;
        o->drawFlags = 2;  // takes the daylight
        o->containerIndex = -1;
        o->kind = kMeshKindPlain;
        o->options = 512;
        o->radius = o->drawRadius = o->cullRadius = 0.26f;
        mat4Identity(&o->worldMatrix);
        // A grid of 50 columns, 8 rows and 5 layers: box 1999 lands in column 49, row 7, layer 4,
        // at (9.8, 1.2, 10).
        const Vector3 at = {float(k % 50) * 0.4f - 9.8f, float((k / 50) % 8) * 0.4f - 1.6f, 6.0f + float(k / 400)};
        mat4AddTranslation(&o->worldMatrix, at.x, at.y, at.z);
        o->position = at;
        s->addedVisible[n] = 1;
    }
    // The added objects' shadow volumes (the super-render switch on).
    s->superRendu = 1;
    createShadowVertexBuffers(s, s);
    s->superRendu = 0;
    return true;
}

// The eight lights between the boxes and the wall, and the eight carried
// ones, on boxes of the last row (z = 10) spread along it.
void makeLights(Scene* fx)
{
    SceneContext* s = fx->scene.get();
    RenderDevice* d = fx->device;
    for (int i = 0; i < kLights; i++) {
        const Vector3 p = {float(i) * 2.6f - 9.1f, 0.5f, 11.0f};
        setPointLight(d, i, p, 0.8f, 0.7f, 0.6f, 0.5f, 6.0f);
        d->lights[i].enabled = 1;
    }
    d->lightCount = kLights;
    for (int c = 0; c < kCarried; c++) {
        // Indices from 1600 up are the layer at z = 10. Even c takes row 2, odd c row 5, and the
        // column is 3 + 6c: c = 0 gives box 1703 (column 3), c = 7 gives box 1895 (column 45).
        // This relies on the layout in makeAdded, so change the two together.
        const int n = 1600 + 50 * (c % 2 ? 5 : 2) + 3 + c * 6;
        fx->carriers[c] = n;
        MeshObjectLight& l = s->addedObjects[n]->lights[0];
        l.state = 0.5f;
        l.range = 5.0f;
        l.position = {0, 0.3f, 0};
        l.colour[0] = 0.9f, l.colour[1] = 0.8f, l.colour[2] = 0.7f, l.colour[3] = 1.0f;
        l.mode = 0;     // a point light
        l.spotmap = 1;  // every caster within reach
        l.detail = 1;
        l.penumbra = 0.042f;
        l.scale = 1.0f;
        l.shadow = 1;
    }
}

}  // namespace

daylit::Faces box(Vector3 c, float h)
{
    daylit::Faces f;
    const float x0 = c.x - h, x1 = c.x + h, y0 = c.y - h, y1 = c.y + h, z0 = c.z - h, z1 = c.z + h;
    f.quad({{{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0}}}, {0, 0, -1});
    f.quad({{{x0, y1, z0}, {x1, y1, z0}, {x1, y1, z1}, {x0, y1, z1}}}, {0, 1, 0});
    f.quad({{{x0, y0, z0}, {x0, y1, z0}, {x0, y1, z1}, {x0, y0, z1}}}, {-1, 0, 0});
    f.quad({{{x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}}}, {1, 0, 0});
    return f;
}

bool addWallCubes(SceneContext* s, RenderDevice* d)
{
    for (int j = 0; j < kWorld; j++) {
        // 40 columns, 5 rows and 5 layers 3 apart: cube 999 is centred at (19.5, 1.8, 24). The
        // index j also addresses worldObjects below, so the scene must hold no world objects
        // beforehand.
        const Vector3 c = {float(j % 40) - 19.5f, float((j / 40) % 5) * 1.2f - 3.0f, 12.0f + float(j / 200) * 3.0f};
        const float h = 0.4f;
        if (!daylit::addWorld(s, d, box(c, h), {c.x - h, c.y - h, c.z - h}, {c.x + h, c.y + h, c.z + h})) return false;
        if (j % 3 == 2) s->worldObjects[j]->kind = 0;  // ambient-lit
    }
    return true;
}

RenderDevice* openDevice(const char* title, int lastSurface, bool stencil)
{
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return nullptr;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    // SDL applies GL attributes when the window and context are created, so the stencil has to be
    // requested before that.
    if (stencil) SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_Window* window = SDL_CreateWindow(title, 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window || !SDL_GL_CreateContext(window)) return nullptr;
    glewExperimental = GL_TRUE;
    if (glewInit() != GLEW_OK) return nullptr;
    // Installed once glewInit has filled in GLEW's entry points, and before the device is
    // initialised.
    glrecord::installRecorder();
    RenderDevice* d = new RenderDevice;
    // The frame draws into a secondary surface (a square one as wide as the
    // picture) through a 640 x 400 viewport.
    setSecondarySurfaceSize(d, kSecondary1, kWidth);
    setRenderState(d, kSecondarySurfaceState, lastSurface);
    if (initRenderDevice(d, kWidth, kHeight) != 1) return nullptr;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!beginScene(d)) return nullptr;
    setRenderState(d, kTargetPassState, kSecondary1);
    // The surface is 640 square, so the viewport is narrowed to the 640 x 400 corner that
    // readPicture reads.
    glViewport(0, 0, kWidth, kHeight);
    if (stencil) d->stencilAvailable = true;
    solid(d, 0, 255, 255, 255);
    solid(d, 448, daylit::kBumpTexel[0], daylit::kBumpTexel[1], daylit::kBumpTexel[2]);
    return d;
}

Matrix4 setFrameCamera(SceneContext* s, RenderDevice* d)
{
    s->cameraEye = {0, 0, 0};
    s->cameraTarget = {0, 0, 1};
    Matrix4 view;
    mat4Identity(&view);
    setViewMatrix(d, &view);
    // f is the cotangent of half the 60-degree vertical angle, about 1.732; p[0] scales it by
    // 400/640 to keep the picture's proportions. With p[11] = -1, w is -z, and p[10] and p[14] map
    // z = -0.5 to depth -1 and z = -200 to depth 1.
    const float f = 1.0f / std::tan(3.14159265f / 6.0f), n = kNear, far = kFar;
    Matrix4 p{};
    p[0] = f * float(kHeight) / float(kWidth);
    p[5] = f;
    p[10] = (far + n) / (n - far);
    p[11] = -1;
    p[14] = 2 * far * n / (n - far);
    d->projectionCopy = p;
    d->matrices[kProjectionMatrix] = p;
    return p;
}

Scene* setUp()
{
    static Scene fx;
    static bool tried = false, ready = false;
    // A failed attempt is remembered too: later calls return null at once instead of building on a
    // half-filled scene.
    if (tried) return ready ? &fx : nullptr;
    tried = true;
    // The frame draws into SECONDARY1; the others hold the maps.
    RenderDevice* d = openDevice("lights", kSecondary1 + kMapSurfaces - 1, true);
    if (!d) return nullptr;
    fx.device = d;
    fx.scene = makeSceneContext();
    SceneContext* s = fx.scene.get();
    s->device = d;
    const Matrix4 p = setFrameCamera(s, d);
    d->matrices[kSceneProjectionMatrix] = p;
    // The daylight camera stands 160 back: the depth range reaches past it.
    d->nearPlane = kNear;
    d->farPlane = kFar;
    if (!makeWorld(s, d) || !makeAdded(s, d)) return nullptr;
    makeLights(&fx);
    s->ambient = {0.15f, 0.1f, 0.05f, 1.0f};
    s->ambientSecond = {0.3f, 0.3f, 0.3f, 1.0f};
    s->dayLightColor = {0.7f, 0.6f, 0.5f, 0.0f};
    s->dayLightVector = daylit::normalised({0.8f, -0.3f, 0.25f});
    s->occlusionRange = 100.0f;
    s->occlusionRangeSecond = 50.0f;
    s->objectsLoadedFlag = 1;
    s->plainSceneFlag = 0;
    s->objectPrecalcSwitch = 1;
    ready = true;
    return &fx;
}

void useModes(Scene* fx, int renderMode, int dynamicMode)
{
    SceneContext* s = fx->scene.get();
    // The old effects are released before the mode fields change, and the new ones are created
    // only after both fields are set.
    releaseBuiltInEffects(s);
    s->renderMode = renderMode;
    s->renderModeDynamic = dynamicMode;
    createBuiltInEffects(s);
}

void markObjectsVisible(Scene* fx)
{
    SceneContext* s = fx->scene.get();
    // Goes by the scene's own counts, so objects appended later are marked as well.
    for (int j = 0; j < s->worldCount; j++) {
        setObjectFrameVisible(s->worldObjects[j], 1);
        setObjectShadowVisible(s->worldObjects[j], 1);
    }
    for (int k = 0; k < s->addedCount; k++) {
        setObjectFrameVisible(s->addedObjects[k], 1);
        setObjectShadowVisible(s->addedObjects[k], 1);
    }
}

void clearTarget()
{
    glClearColor(0, 0, 0, 0);
    glClearDepth(1.0);
    glClearStencil(0);
    // glClear ignores the viewport but obeys the scissor box and write masks, so those must be
    // open for the whole surface to be cleared.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

std::vector<uint8_t> readPicture()
{
    GLint draw = 0, read = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    // Reads from whatever framebuffer is being drawn into, then puts the old read binding back so
    // the next frame finds it unchanged. Rows are 2,560 bytes, a multiple of 4, so GL's default
    // pack alignment adds no padding.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(draw));
    std::vector<uint8_t> px(size_t(kWidth) * kHeight * 4);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read));
    return px;
}

size_t differingBytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    // Pictures of unequal size count as differing in every byte of the larger one, which can't be
    // 0.
    if (a.size() != b.size()) return a.size() > b.size() ? a.size() : b.size();
    size_t n = 0;
    for (size_t i = 0; i < a.size(); i++) n += a[i] != b[i];
    return n;
}

uint64_t pictureHash(const std::vector<uint8_t>& px)
{
    uint64_t h = 14695981039346656037ull;
    // The product wraps modulo 2^64, which is well defined for unsigned integers; an empty picture
    // returns the starting value.
    for (const uint8_t b : px) h = (h ^ b) * 1099511628211ull;
    return h;
}

double pictureSample(const std::vector<uint8_t>& px)
{
    double sum = 0;
    // 32 bytes are 8 RGBA pixels, so a full picture gives 32,000 samples and a sum of at most
    // 8,160,000, exact in a double.
    for (size_t i = 0; i < px.size(); i += 32) sum += px[i];
    return sum;
}

}  // namespace lightscene
