// The device's 1,024 dynamic lights: the two setters, the on/off switches and
// the nearest-light queries over lights 0 to 63.
#include <utility>

#include "base/math3d.h"
#include "render/device/render_device.h"

namespace {

LightRecord* lightAt(RenderDevice* device, int i)
{
    if (i < 0 || i >= kDeviceLightCount) return nullptr;  // indices come from scripts and packages
    return &device->lights[i];
}

void setColours(LightRecord* light, float r, float g, float b)
{
    float rgba[4] = {r, g, b, 1.0f};
    for (int k = 0; k < 3; k++) light->colour[k] = rgba[k];
    for (int k = 0; k < 4; k++) {
        light->currentColour[k] = rgba[k];
        light->storedColour[k] = rgba[k];
        light->factors[k] = 1.0f;
    }
}

// Lights 0 to 63 that are on (except one), ordered by an exchange sort on the
// squared distance from their position field to the point; among equally near
// lights the lowest index stays first.
int nearestLight(const RenderDevice* device, int except, Vector3 point)
{
    int index[kNearestLightCandidates];
    float distance[kNearestLightCandidates];
    int n = 0;
    for (int i = 0; i < kNearestLightCandidates; i++) {
        const LightRecord& light = device->lights[i];
        if (light.on != 1 || i == except) continue;
        index[n] = i;
        distance[n] = squaredDistance(light.position, point);
        n++;
    }
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++)
            if (distance[j] < distance[i]) {
                std::swap(distance[i], distance[j]);
                std::swap(index[i], index[j]);
            }
    return n > 0 ? index[0] : -1;
}

}  // namespace

void setPointLight(RenderDevice* device, int i, Vector3 position, float r, float g, float b, float attenuation,
                   float range)
{
    LightRecord* light = lightAt(device, i);
    if (!light) return;
    light->position = position;
    setColours(light, r, g, b);
    light->attenuation = attenuation;
    light->range = range;
    light->directional = 0;
}

void setDirectionalLight(RenderDevice* device, int i, Vector3 direction, float r, float g, float b)
{
    LightRecord* light = lightAt(device, i);
    if (!light) return;
    vec3Normalize(&direction);  // a zero vector stays zero
    light->position = direction;
    setColours(light, r, g, b);
    light->attenuation = 0;
    light->directional = 1;
}

void enableLight(RenderDevice* device, int i)
{
    if (LightRecord* light = lightAt(device, i)) light->on = 1;
}

void disableLight(RenderDevice* device, int i)
{
    LightRecord* light = lightAt(device, i);
    if (!light) return;
    for (int k = 0; k < 4; k++) light->currentColour[k] = light->storedColour[k];
    light->on = 0;
}

void setAmbientColor(RenderDevice* device, float r, float g, float b)
{
    device->ambientColour[0] = r;
    device->ambientColour[1] = g;
    device->ambientColour[2] = b;
}

int sortLightsByDistance(const RenderDevice* device, Vector3 point) { return nearestLight(device, -1, point); }

int closestLightExcept(const RenderDevice* device, int except, Vector3 point)
{
    return nearestLight(device, except, point);
}
