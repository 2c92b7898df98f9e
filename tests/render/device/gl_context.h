// The GL context of the render-device tests: one hidden SDL window with a GL
// context per test program, opened on first use and checked.
#pragma once

#include <gtest/gtest.h>

#include <string>

// Opens the window and context (SDL's 2.1 request, which Mesa answers with its
// compatibility profile), initialises GLEW and installs the GL call counters.
// False with the reason when there is no display, no context, or a GL older
// than 4.1.
bool openTestGlContext(std::string* failure);

// GL_RENDERER and GL_VERSION of the open context.
std::string testGlRenderer();
std::string testGlVersion();

// Puts back the GL state that tests of one program could leave to each other:
// framebuffer 0 bound, every write mask open, no scissor or stencil test
// (the stencil function and operations GL's defaults), no face
// culling, no blending (and no device's blend records), counters reset.
void resetTestGlState();

// A test with the context current and the shared GL state reset.
class GlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string failure;
        ASSERT_TRUE(openTestGlContext(&failure)) << failure;
        resetTestGlState();
    }
};
