// The render-state vocabulary: the type numbers `setRenderState` dispatches
// on, and the values that have a script constant of their own. Both are
// plain ints on the script's side (scripts pass the same numbers), so the
// type names are an unscoped enum that converts to int where a request is
// made; the values a type takes are listed beside the switch that acts on
// them (render/device/render_states.cpp).
#pragma once

enum RenderStateType : int {
    kDepthState = 1,               // depth test and writes, depth function
    kCullState = 4,                // culling on/off, front face
    kTextureUnit0State = 5,        // texture unit 0 on/off and its environment mode
    kBlendState = 6,               // blend mode
    kTextureOptionState = 7,       // options for textures made next (mipmaps, clamping, creation path)
    kSecondarySurfaceState = 8,    // secondary surfaces on/off and how many
    kTargetPassState = 9,          // render target (PRIMARY, SECONDARYn) or shadow-volume pass
    kLightingState = 10,           // fixed-function lighting switch
    kPolygonOffsetState = 11,      // depth bias
    kStencilState = 12,            // stencil function and operation
    kTextureUnit1State = 14,       // texture unit 1 on/off and its environment mode
    kSpecularState = 15,           // specular switch
    kEnvironmentLightsState = 16,  // environment mapping with one or two lights
    kProjectionPassState = 17,     // whether the projection passes run
    kTransparencyClassState = 18,  // which transparency classes of subsets the draw core draws
    kEnvironmentBaseState = 19,    // which of the first two stages is an environment map's base
    kBumpTextureBaseState = 20,    // the number added to a texture number to find its bump texture
    kAlphaTestState = 21,          // alpha test on/off and its reference
    kOption82State = 22,           // stores option 82 (1 or 0); nothing reads it
    kShadowMethodState = 24,       // shadow-volume stencil method and option 72
    kOption76State = 28,           // stores option 76 (0 to 3)
    kLightmapCopiesState = 29,     // whether the lightmap atlas keeps its copies
    kOption103State = 30,          // stores option 103 (1 or 0)
    kOption73State = 33,           // stores option 73 (1 or 0)
    kLightmapPagesState = 35,      // lightmap page count, 1 to 15
    kOption102State = 36,          // stores option 102 (1 or 0)
    kScreenTargetState = 38,       // the offscreen screen target in or out
};

// Values with a script constant of the same number.
constexpr int kSwitchEnable = 264;           // ENABLE
constexpr int kSwitchDisable = 265;          // DISABLE
constexpr int kDepthWriteOff = 17;           // WRITEOFF
constexpr int kDepthLessEqual = 259;         // LESSEQUAL
constexpr int kBlendOff = 0;                 // BLEND_OFF
constexpr int kBlendOn = 1;                  // BLEND_ON: source alpha, one minus source alpha
constexpr int kBlendHigh = 18;               // BLEND_HIGH: source alpha, one
constexpr int kBlendColour = 62;             // BLEND_COLOR: destination colour, zero
constexpr int kBlendAdd = 104;               // BLEND_ADD: one, one
constexpr int kPassStencil = 19;             // STENCIL
constexpr int kPassRender = 20;              // RENDER
constexpr int kPassBoth = 21;                // BOTH
constexpr int kPassBothWriteZ = 70;          // BOTH_WRITE_Z
constexpr int kPassZBuffer = 35;             // ZBUFFER: depth only, no colour writes
constexpr int kStencilIncrement = 22;        // INCREMENT
constexpr int kStencilDecrement = 23;        // DECREMENT
constexpr int kStencilSetOne = 24;           // SET_ONE
constexpr int kStencilEqualZero = 25;        // EQUAL_ZERO
constexpr int kStencilEqualOne = 26;         // EQUAL_ONE
constexpr int kStencilNotOne = 28;           // NOT_ONE
constexpr int kStencilNotZero = 29;          // NOT_ZERO
constexpr int kStencilLessEqualOne = 30;     // LESSEQUAL_ONE
constexpr int kStencilGreaterEqualOne = 31;  // GREATEREQUAL_ONE
constexpr int kStencilAlways = 258;          // ALWAYS

// Values without a script constant that most drawers use.
constexpr int kDepthOff = 0;
constexpr int kDepthOn = 1;
constexpr int kCullOff = 0;
constexpr int kCullOn = 1;
constexpr int kFrontCounterClockwise = 4;  // with culling on, clockwise faces are culled
constexpr int kFrontClockwise = 5;
constexpr int kTextureUnitOff = 0;
constexpr int kTextureUnitOn = 1;
constexpr int kTextureClampOn = 8;  // textures made next clamp their coordinates
constexpr int kTextureClampOff = 9;
constexpr int kTextureMipmapsOn = 15;  // textures made next get mipmaps
constexpr int kTextureMipmapsOff = 16;
