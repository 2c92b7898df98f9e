// Construction of the object drawers' scene switches.
#include "scene/object_draw_switches.h"

#include "base/matrix4.h"

void initObjectDrawSwitches(ObjectDrawSwitches* s)
{
    *s = ObjectDrawSwitches{};
    s->passLight = -1;
    s->envmapPassMode = 0;
    s->enviroTexture = -1;
    s->enviroSurfaceTexture = -2;
    s->environmentTarget = 50038;
    mat4Identity(&s->builtInReflection);
}
