// Positional sounds placed from the frame's view.
#include "engine/frame_sounds.h"

#include "audio/placed_sounds.h"
#include "audio/sound_device.h"
#include "engine/camera_rig.h"

void placeFrameSounds()
{
    if (!soundAvailable) return;
    const float eye[3] = {cameraRig.lastEye.x, cameraRig.lastEye.y, cameraRig.lastEye.z};
    placeSounds3D(eye, viewMatrix.m);
}
