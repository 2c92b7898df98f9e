// Shader-script translations made ahead, on threads of their own, for the
// compiles that will ask for them: a start that knows which fixed texts it
// compiles has them translated while it opens its window and context, and
// each compile takes its finished record instead of translating on the
// spot.
//
// A translation ahead is the same steps a compile takes from a fresh record
// (translateShaderRequest): each thread has its own scanner buffers, slot
// pool and scratch names, and reads copies of the two tunables made when the
// translations were started, so nothing it reads or writes is shared with
// the thread that asked. A compile takes a record only when its request is
// the same (text address, mode, flags, size requests) and the tunables are
// still those copies; otherwise it translates itself, as it always did.
#pragma once

#include <cstdint>

#include "render/shaderscript/shader_compiler.h"

constexpr int kShaderTranslationTextPasses = 16;  // program texts a translation may carry

struct ShaderTranslationRequest {
    const char* text = nullptr;  // must outlive the translations (matched by address)
    ShaderCompileMode mode = -1;
    uint32_t flags = 0;
    int32_t sizeDest0Wanted = 0;
    int32_t sizeDest1Wanted = 0;
    // The first passes whose program texts come with the record when it
    // compiled and writes GLSL (at most kShaderTranslationTextPasses).
    int32_t programTextPasses = 0;
};

struct ShaderTranslation {
    ShaderCompiler* compiler = nullptr;  // the owner frees it with releaseShaderCompiler and delete
    bool compiled = false;               // compileShaderScript's answer
    // getVertexProgramText and getFragmentProgramText of each pass asked for
    // (heap texts the owner frees); all null when none was made.
    char* programTexts[kShaderTranslationTextPasses][2] = {};
};

// The record's program texts come as a compile writing GLSL makes them: a
// record of target 1 with high-level shaders.
bool shaderWritesGlsl(const ShaderCompiler* compiler);

// A new record, constructed, reset for the request's mode, given its size
// requests and translated with compileShaderScript, with the program texts
// the request asks for.
ShaderTranslation translateShaderRequest(const ShaderTranslationRequest& request);
// Frees a translation's record and texts; all null after.
void releaseShaderTranslation(ShaderTranslation* translation);

// Starts up to `threads` threads (at least one) translating the requests in
// order. False, and nothing started, while an earlier set is held (until
// finishShaderTranslationsAhead), or for no request.
bool startShaderTranslationsAhead(const ShaderTranslationRequest* requests, int count, int threads);

// The record translated ahead for this request, waiting while a thread is on
// it: true, *translation set, the caller owns it, and the tunables get their
// defaults as compileShaderScript would have given them.
// False when the request was not asked ahead, was taken before or was not yet
// begun (then no thread begins it), or when the tunables changed since the
// start (its record is freed): the caller translates it itself.
bool takeShaderTranslationAhead(const ShaderTranslationRequest& request, ShaderTranslation* translation);

// Lets the threads end after the translation each is on, joins them and frees
// the records no compile took. Nothing when none was started.
void finishShaderTranslationsAhead();

// For tests: the requests held, the translations the threads finished, and
// the records compiles took, since the last start.
struct ShaderTranslationAheadCounts {
    int held = 0;
    int translated = 0;
    int taken = 0;
};
ShaderTranslationAheadCounts shaderTranslationAheadCounts();
