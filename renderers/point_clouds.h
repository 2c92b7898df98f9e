// Point clouds: world objects without faces, drawn as one small camera-
// facing triangle per vertex (the device's point-cloud buffer, built on
// first use and kept in the scene's worldPointClouds), into the shadow maps
// and in the colour passes. An object with faces is never drawn here and
// never gets a point-cloud buffer.
//
// The object's own point-cloud effects are its shader contexts of the pass:
// the depth context (zBufferEffect) for the shadow maps, the Ambient context
// for the ambient pass, the Daylight context for the shadowed daylight and
// the Light context for the other shadowed lights; a null context takes the
// scene's built-in point-cloud effect.
#pragma once

#include "base/marker_values.h"
#include "base/math3d.h"

struct SceneContext;

// The ambient pass's light number and the daylight's.
constexpr int kPointCloudAmbientLight = -777;
constexpr int kPointCloudDaylight = kNotSet;

// PSIZE of the shadow-map pass: (s, s, 0) with s = R / 100 x 0.011.
Vector3 pointCloudShadowSize(const SceneContext* scene);
// PSIZE of the colour passes: (b x window height / window width, b, 0) with
// b = R / 100 x 0.03 x (0.0036 x 768).
Vector3 pointCloudLitSize(const SceneContext* scene);

// World object w into a shadow map: its placement matrix, culling on with
// clockwise front faces, "VIEWPROJ", "PSIZE", "WORLD", "MODEL" and "Tex".
void drawWorldPointCloud(SceneContext* scene, int w);
// World object w in a colour pass: light -777 the ambient pass,
// kPointCloudDaylight the daylight, else a device light; shadowed chooses
// the shadow-map receiving effects. Culling is off while it draws and on afterwards, with the front
// face the reflection demands. A light number that names no device light
// (and is neither of the two) draws nothing.
void drawWorldPointCloudLit(SceneContext* scene, int w, int light, bool shadowed);
