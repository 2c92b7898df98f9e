// The image loading natives' worker threads.
#pragma once

// Waits until every texture and bump slot load the scripts started has
// stored its image (or dropped it): before a scene's slots go away, and in
// tests that read a load's result.
void waitImageLoads();
