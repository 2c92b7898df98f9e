// The runtime hooks whose work the natives layer does: the texture methods
// of pixel variables (the scene's texture tables are above the runtime) and
// what a closing program must forget of the natives' registrations.
// registerScriptBindings installs them; a test that runs the runtime without
// the binding table may call this itself. Further calls do nothing new.
#pragma once

void installNativeHooks();
