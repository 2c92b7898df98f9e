// The renderers' process-wide settings.
#include "renderers/render_settings.h"

#include "scene/scene_package_state.h"

// Holds plain global values that drawing code reads directly, and one function that writes
// starting values back to some of them, leaving the angles, render targets and daylight distance
// as they are.
Vector3 lightVariableVector = {0.0f, 10.0f, 0.0f};
Matrix4 fourtyShadowViewMatrix = [] {
    Matrix4 m;
    mat4Identity(&m);
    return m;
}();
float fourtyAngle = 135.0f;
float fourMapAngle = 135.0f;

float shadowsLength = 25.0f;
int32_t shadowsGlow = 0;
int32_t shadowsLODSwitch = 0;
int32_t shadowsInteriorLODSwitch = 0;
float zfarWaterDiv = 1.5f;
// Fitting the daylight map starts its far reach here, so nearer casters never bring it below 16.
float daylightMinDistance = 16.0f;
int32_t volumetricFogOn = 0;
int32_t fogOn = 0;
int32_t reflectionSurfaceDrawing = 0;
float quickballLum = 0.15f, quickballAdd = 1.0f;
float fsrShaderValues[2] = {0.0f, 0.0f};
int32_t scriptRenderTarget = 13;
int32_t scaledRenderTarget = 0;
float particleRenderScale = 1.0f;
float petalsUpdateRadius = -1.0f;
float petalsScale = 1.0f;
// With a unit direction and a map width of 100, the daylight projection's far plane must reach 160
// + 100 = 260.
float daylightDistance = 160.0f;
float shadowMappingWide = 768.0f;

void resetRenderSettings()
{
    lightVariableVector = {0.0f, 10.0f, 0.0f};
    // Holds the same penumbra as the vector's y, so both return to 10 together.
    shadowDepthMulti.y = 10.0f;
    mat4Identity(&fourtyShadowViewMatrix);
    shadowsLength = 25.0f;
    shadowsGlow = shadowsLODSwitch = shadowsInteriorLODSwitch = 0;
    zfarWaterDiv = 1.5f;
    daylightMinDistance = 16.0f;
    volumetricFogOn = fogOn = 0;
    reflectionSurfaceDrawing = 0;
    quickballLum = 0.15f;
    quickballAdd = 1.0f;
    fsrShaderValues[0] = fsrShaderValues[1] = 0.0f;
    petalsUpdateRadius = -1.0f;
    petalsScale = 1.0f;
}
int32_t forceTreeStencilShadows = 0;
