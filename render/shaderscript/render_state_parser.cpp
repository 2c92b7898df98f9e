// The render states of a pass: the keyword and value tables and the
// [RENDER_STATE] section parser.
#include <cstdio>
#include <cstring>

#include "base/text_scan.h"
#include "render/shaderscript/shader_internal.h"

// One row per slot of PassRenderStates, in slot order.
const RenderStateKeyword renderStateKeywordTable[kRenderStateKeywordCount] = {
    {"ALPHAOP[0]", 0, "AlphaOp[0]", 1},
    {"ALPHAOP[1]", 1, "AlphaOp[1]", 1},
    {"ALPHAOP[2]", 2, "AlphaOp[2]", 1},
    {"ALPHAOP[3]", 3, "AlphaOp[3]", 1},
    {"ALPHAARG1[0]", 4, "AlphaArg1[0]", 1},
    {"ALPHAARG1[1]", 5, "AlphaArg1[1]", 1},
    {"ALPHAARG1[2]", 6, "AlphaArg1[2]", 1},
    {"ALPHAARG1[3]", 7, "AlphaArg1[3]", 1},
    {"ALPHAARG2[0]", 8, "AlphaArg2[0]", 1},
    {"ALPHAARG2[1]", 9, "AlphaArg2[1]", 1},
    {"ALPHAARG2[2]", 10, "AlphaArg2[2]", 1},
    {"ALPHAARG2[3]", 11, "AlphaArg2[3]", 1},
    {"COLOROP[0]", 12, "ColorOp[0]", 1},
    {"COLOROP[1]", 13, "ColorOp[1]", 1},
    {"COLOROP[2]", 14, "ColorOp[2]", 1},
    {"COLOROP[3]", 15, "ColorOp[3]", 1},
    {"COLORARG1[0]", 16, "ColorArg1[0]", 1},
    {"COLORARG1[1]", 17, "ColorArg1[1]", 1},
    {"COLORARG1[2]", 18, "ColorArg1[2]", 1},
    {"COLORARG1[3]", 19, "ColorArg1[3]", 1},
    {"COLORARG2[0]", 20, "ColorArg2[0]", 1},
    {"COLORARG2[1]", 21, "ColorArg2[1]", 1},
    {"COLORARG2[2]", 22, "ColorArg2[2]", 1},
    {"COLORARG2[3]", 23, "ColorArg2[3]", 1},
    {"TEXTURECOORDINATE[0]", 24, "TexCoordIndex[0]", 0},
    {"TEXTURECOORDINATE[1]", 25, "TexCoordIndex[1]", 0},
    {"TEXTURECOORDINATE[2]", 26, "TexCoordIndex[2]", 0},
    {"TEXTURECOORDINATE[3]", 27, "TexCoordIndex[3]", 0},
    {"MIP[0]", 28, "MipFilter[0]", 0},
    {"MIP[1]", 29, "MipFilter[1]", 0},
    {"MIP[2]", 30, "MipFilter[2]", 0},
    {"MIP[3]", 31, "MipFilter[3]", 0},
    {"MIP[4]", 32, "MipFilter[4]", 0},
    {"MIP[5]", 33, "MipFilter[5]", 0},
    {"MIP[6]", 34, "MipFilter[6]", 0},
    {"MIP[7]", 35, "MipFilter[7]", 0},
    {"MIP[8]", 36, "MipFilter[8]", 0},
    {"MIP[9]", 37, "MipFilter[9]", 0},
    {"MIP[10]", 38, "MipFilter[10]", 0},
    {"MIP[11]", 39, "MipFilter[11]", 0},
    {"MIP[12]", 40, "MipFilter[12]", 0},
    {"MIP[13]", 41, "MipFilter[13]", 0},
    {"MIP[14]", 42, "MipFilter[14]", 0},
    {"MIP[15]", 43, "MipFilter[15]", 0},
    {"MAG[0]", 44, "MagFilter[0]", 0},
    {"MAG[1]", 45, "MagFilter[1]", 0},
    {"MAG[2]", 46, "MagFilter[2]", 0},
    {"MAG[3]", 47, "MagFilter[3]", 0},
    {"MAG[4]", 48, "MagFilter[4]", 0},
    {"MAG[5]", 49, "MagFilter[5]", 0},
    {"MAG[6]", 50, "MagFilter[6]", 0},
    {"MAG[7]", 51, "MagFilter[7]", 0},
    {"MAG[8]", 52, "MagFilter[8]", 0},
    {"MAG[9]", 53, "MagFilter[9]", 0},
    {"MAG[10]", 54, "MagFilter[10]", 0},
    {"MAG[11]", 55, "MagFilter[11]", 0},
    {"MAG[12]", 56, "MagFilter[12]", 0},
    {"MAG[13]", 57, "MagFilter[13]", 0},
    {"MAG[14]", 58, "MagFilter[14]", 0},
    {"MAG[15]", 59, "MagFilter[15]", 0},
    {"MIN[0]", 60, "MinFilter[0]", 0},
    {"MIN[1]", 61, "MinFilter[1]", 0},
    {"MIN[2]", 62, "MinFilter[2]", 0},
    {"MIN[3]", 63, "MinFilter[3]", 0},
    {"MIN[4]", 64, "MinFilter[4]", 0},
    {"MIN[5]", 65, "MinFilter[5]", 0},
    {"MIN[6]", 66, "MinFilter[6]", 0},
    {"MIN[7]", 67, "MinFilter[7]", 0},
    {"MIN[8]", 68, "MinFilter[8]", 0},
    {"MIN[9]", 69, "MinFilter[9]", 0},
    {"MIN[10]", 70, "MinFilter[10]", 0},
    {"MIN[11]", 71, "MinFilter[11]", 0},
    {"MIN[12]", 72, "MinFilter[12]", 0},
    {"MIN[13]", 73, "MinFilter[13]", 0},
    {"MIN[14]", 74, "MinFilter[14]", 0},
    {"MIN[15]", 75, "MinFilter[15]", 0},
    {"ADDRESSU[0]", 76, "AddressU[0]", 1},
    {"ADDRESSU[1]", 77, "AddressU[1]", 1},
    {"ADDRESSU[2]", 78, "AddressU[2]", 1},
    {"ADDRESSU[3]", 79, "AddressU[3]", 1},
    {"ADDRESSU[4]", 80, "AddressU[4]", 1},
    {"ADDRESSU[5]", 81, "AddressU[5]", 1},
    {"ADDRESSU[6]", 82, "AddressU[6]", 1},
    {"ADDRESSU[7]", 83, "AddressU[7]", 1},
    {"ADDRESSU[8]", 84, "AddressU[8]", 1},
    {"ADDRESSU[9]", 85, "AddressU[9]", 1},
    {"ADDRESSU[10]", 86, "AddressU[10]", 1},
    {"ADDRESSU[11]", 87, "AddressU[11]", 1},
    {"ADDRESSU[12]", 88, "AddressU[12]", 1},
    {"ADDRESSU[13]", 89, "AddressU[13]", 1},
    {"ADDRESSU[14]", 90, "AddressU[14]", 1},
    {"ADDRESSU[15]", 91, "AddressU[15]", 1},
    {"ADDRESSV[0]", 92, "AddressV[0]", 1},
    {"ADDRESSV[1]", 93, "AddressV[1]", 1},
    {"ADDRESSV[2]", 94, "AddressV[2]", 1},
    {"ADDRESSV[3]", 95, "AddressV[3]", 1},
    {"ADDRESSV[4]", 96, "AddressV[4]", 1},
    {"ADDRESSV[5]", 97, "AddressV[5]", 1},
    {"ADDRESSV[6]", 98, "AddressV[6]", 1},
    {"ADDRESSV[7]", 99, "AddressV[7]", 1},
    {"ADDRESSV[8]", 100, "AddressV[8]", 1},
    {"ADDRESSV[9]", 101, "AddressV[9]", 1},
    {"ADDRESSV[10]", 102, "AddressV[10]", 1},
    {"ADDRESSV[11]", 103, "AddressV[11]", 1},
    {"ADDRESSV[12]", 104, "AddressV[12]", 1},
    {"ADDRESSV[13]", 105, "AddressV[13]", 1},
    {"ADDRESSV[14]", 106, "AddressV[14]", 1},
    {"ADDRESSV[15]", 107, "AddressV[15]", 1},
    {"BLEND", 108, "AlphaBlendEnable", 1},
    {"SRCBLEND", 109, "SrcBlend", 1},
    {"DSTBLEND", 110, "DestBlend", 1},
    {"ZBUFFER", 111, "ZEnable", 1},
    {"ZBUFFERWRITE", 112, "ZWriteEnable", 1},
    {"ZBIAS", 113, "Zbias", 1},
    {"SHADEMODE", 114, "ShadeMode", 1},
    {"ZFUNC", 115, "ZFunc", 1},
    {"ALPHATEST", 116, "AlphaTestEnable", 1},
    {"ALPHAREF", 117, "AlphaRef", 1},
    {"ALPHAFUNC", 118, "AlphaFunc", 1},
    {"DITHER", 119, "DitherEnable", 1},
    {"CULL", 120, "CullMode", 1},
    {"RENDERTARGET", 121, nullptr, 1},
    {"STENCIL", 122, nullptr, 1},
};

// The numbers are identifiers, not positions: 545 and 546 have no row and TWOSIDED is 666, so rows
// must be found by search. Spellings are not unique either, as TEXCOO0 and OFFSET_0 both give "0".
// The array size is fixed by the constant, so adding a row means raising it too.
const RenderStateValue renderStateValueTable[kRenderStateValueCount] = {
    {"UNDEFINED", 500, ""},
    {"MODULATE", 501, "Modulate"},
    {"ADD", 502, "Add"},
    {"DOT3", 503, "DotProduct3"},
    {"DISABLE", 504, "Disable"},
    {"ADDSIGNED", 505, "AddSigned"},
    {"MODULATE2X", 506, "Modulate2x"},
    {"SUBTRACT", 507, "Subtract"},
    {"TRUE", 508, "True"},
    {"FALSE", 509, "False"},
    {"TEXTURE", 510, "Texture"},
    {"DIFFUSE", 511, "Diffuse"},
    {"SPECULAR", 512, "Specular"},
    {"CURRENT", 513, "Current"},
    {"NONE", 514, "None"},
    {"CW", 515, "Cw"},
    {"CCW", 516, "Ccw"},
    {"ZERO", 517, "Zero"},
    {"ONE", 518, "One"},
    {"SRCALPHA", 519, "SrcAlpha"},
    {"INVSRCALPHA", 520, "InvSrcAlpha"},
    {"SRCCOLOR", 521, "SrcColor"},
    {"INVSRCCOLOR", 522, "InvSrcColor"},
    {"DSTALPHA", 523, "DestAlpha"},
    {"INVDSTALPHA", 524, "InvDestAlpha"},
    {"DSTCOLOR", 525, "DestColor"},
    {"INVDSTCOLOR", 526, "invDestColor"},
    {"TEXCOO0", 527, "0"},
    {"TEXCOO1", 528, "1"},
    {"TEXCOO2", 529, "2"},
    {"STENCIL", 530, ""},
    {"RENDER", 531, ""},
    {"BOTH", 532, ""},
    {"STENCIL_NOZTEST", 533, ""},
    {"ZBUFFER", 534, ""},
    {"INCREMENT", 535, ""},
    {"DECREMENT", 536, ""},
    {"SET_ONE", 537, ""},
    {"EQUAL_ZERO", 538, ""},
    {"EQUAL_ONE", 539, ""},
    {"ALWAYS", 540, "Always"},
    {"NOT_ONE", 541, ""},
    {"NOT_ZERO", 542, ""},
    {"LEQUAL_ONE", 543, ""},
    {"GEQUAL_ONE", 544, ""},
    {"SMOOTH", 547, "Gouraud"},
    {"FLAT", 548, "Flat"},
    {"OFFSET_0", 549, "0"},
    {"OFFSET_1", 550, "1"},
    {"OFFSET_2", 551, "2"},
    {"OFFSET_3", 552, "3"},
    {"OFFSET_4", 553, "4"},
    {"OFFSET_5", 554, "5"},
    {"OFFSET_6", 555, "6"},
    {"OFFSET_7", 556, "7"},
    {"NEVER", 557, "Never"},
    {"LESS", 558, "Less"},
    {"EQUAL", 559, "Equal"},
    {"LEQUAL", 560, "LessEqual"},
    {"GREATER", 561, "Greater"},
    {"NOTEQUAL", 562, "NotEqual"},
    {"GEQUAL", 563, "GreaterEqual"},
    {"SELECTARG1", 564, "SelectArg1"},
    {"SELECTARG2", 565, "SelectArg2"},
    {"LINEAR", 566, "Linear"},
    {"BUMPENVMAPPING", 567, "BumpEnvMap"},
    {"CLAMP", 568, "Clamp"},
    {"REPEAT", 569, "Wrap"},
    {"ADDSIGNED2X", 570, "AddSigned2x"},
    {"TEXCOO3", 571, "3"},
    {"POINT", 572, "Point"},
    {"BOTHZ", 573, ""},
    {"TWOSIDED", 666, ""},
};

// Exact, case-sensitive search, so the caller passes the word in upper case. The index is part of
// the keyword: "MIP[3]" is found, "MIP" is not. The result points into the constant table and is
// null for an unknown word.
const RenderStateKeyword* findRenderStateKeyword(const char* keyword)
{
    for (const RenderStateKeyword& row : renderStateKeywordTable)
        if (strcmp(row.keyword, keyword) == 0) return &row;
    return nullptr;
}

// The same exact search over the value words; stateValue relies on the null result to go on and
// try the word as a number.
const RenderStateValue* findRenderStateValue(const char* keyword)
{
    for (const RenderStateValue& row : renderStateValueTable)
        if (strcmp(row.keyword, keyword) == 0) return &row;
    return nullptr;
}

// The way back from a stored number to its row. Null is an ordinary result, since a state may also
// hold a number written directly in the script.
const RenderStateValue* findRenderStateValueByNumber(int value)
{
    for (const RenderStateValue& row : renderStateValueTable)
        if (row.value == value) return &row;
    return nullptr;
}

// Marks every state as not set and clears every sampler binding. The blend defaults of
// parseRenderStateSection depend on this mark to tell an absent state from a given one.
void resetRenderStates(PassRenderStates* states)
{
    for (int i = 0; i < kPassStateSlots; i++) states->states[i] = kStateUndefined;
    for (int i = 0; i < kPassSamplerBindings; i++) states->samplerBindings[i] = nullptr;
}

// The shared template for new blocks. It is built once, on the first call, and is constant, so
// callers copy it rather than change it.
const PassRenderStates& PassRenderStateTable::resetBlock()
{
    static const PassRenderStates block = [] {
        PassRenderStates reset;
        resetRenderStates(&reset);
        return reset;
    }();
    return block;
}

// Makes the block on first use as a copy of the reset block. Even a read through this operator
// creates the block and so raises madeCount. The index is not checked and must lie within the
// table.
PassRenderStates& PassRenderStateTable::operator[](int n)
{
    if (!blocks_[n]) blocks_[n] = std::make_unique<PassRenderStates>(resetBlock());
    return *blocks_[n];
}

// Counts the blocks that exist, whether or not any state in them was set.
int PassRenderStateTable::madeCount() const
{
    int count = 0;
    for (const std::unique_ptr<PassRenderStates>& block : blocks_) count += block != nullptr;
    return count;
}

// A deep copy: the tables share no block afterwards. Blocks the other table never made become
// empty here, which keeps madeCount equal. Old blocks are freed, so references taken earlier
// through operator[] no longer hold.
void PassRenderStateTable::copyFrom(const PassRenderStateTable& other)
{
    for (int n = 0; n < kShaderRenderStateBlocks; n++)
        blocks_[n] = other.blocks_[n] ? std::make_unique<PassRenderStates>(*other.blocks_[n]) : nullptr;
}

namespace {

// One more than the token limit, for the closing zero. Every buffer given to nextStateWord needs
// this size, since the copy is bounded by it and not by the caller's array.
constexpr int kWordSize = kScanTokenLimit + 1;

// The next word with its blanks removed (empty words skipped); false at the
// end of the text, or before a section header, which stays unread.
bool nextStateWord(const char* text, int* cursor, char* word, bool upper)
{
    for (;;) {
        // Taken anew for each word, so that a header puts the cursor back just before itself and
        // not before blank words already skipped.
        int before = *cursor;
        char* next = strNextWord(text, cursor);
        if (!next) return false;
        // The blanks and the case are changed in the caller's buffer, not in the word as it was
        // found.
        copyShaderText(word, kWordSize, next);
        strRemoveBlanks(word);
        if (word[0] == 0) continue;
        // Only a leading bracket marks a header; indexed keywords such as "ALPHAOP[0]" carry
        // theirs further on.
        if (word[0] == '[') {
            *cursor = before;
            return false;
        }
        // Keywords and values are matched in upper case, while texture names must keep the case
        // they were written in.
        if (upper) strToUpper(word);
        return true;
    }
}

// The state value a word names: a keyword, VAR, a hexadecimal pair or a
// decimal number; false for anything else and for -1.
bool stateValue(const char* word, int* value)
{
    // Only the first three letters count, so any word that starts with VAR is taken as a variable,
    // before the value table is searched.
    if (strncmp(word, "VAR", 3) == 0) {
        *value = kStateVariable;
        return true;
    }
    if (const RenderStateValue* row = findRenderStateValue(word)) {
        *value = row->value;
        return true;
    }
    // The test is for a capital X because the word arrives in upper case: "0x80" comes in as
    // "0X80" and gives 16 * 8 + 0 = 128.
    if (word[0] == '0' && word[1] == 'X') {
        // Only the two characters after "0X" are read.
        char high = word[2];
        // When the word ends after "0X", word[3] lies beyond the closing zero; the test avoids
        // reading it and uses 0.
        char low = high ? word[3] : 0;
        *value = 16 * hexDigitValue(high) + hexDigitValue(low);
        return true;
    }
    // Refuses a misspelled value word at its first letter, before any number is scanned.
    for (const char* p = word; *p; p++)
        if (!((*p >= '0' && *p <= '9') || *p == '-' || *p == '.')) return false;
    int number = 0;
    // A word made of allowed characters that still does not scan counts as 0 and not as an error.
    if (!scanShaderInt(word, &number)) number = 0;
    // Numbers past the int range are not state values.
    if (strlen(word) > 11 || number == -1) return false;
    *value = number;
    return true;
}

// "TEXTURE[n]" or "TEXTUREVS[n]" for n 0 to 15: n, else -1.
int samplerIndex(const char* word, const char* prefix)
{
    // The longest spelling, "TEXTUREVS[15]", takes 13 characters and the closing zero.
    char expected[32];
    for (int n = 0; n < kShaderSamplerLimit; n++) {
        // Comparing whole spellings accepts one form per index: "TEXTURE[3]" gives 3, while
        // "TEXTURE[03]", "TEXTURE[16]" and a word with extra text around it give -1.
        snprintf(expected, sizeof expected, "%s[%d]", prefix, n);
        if (strcmp(word, expected) == 0) return n;
    }
    return -1;
}

}  // namespace

// Reads keyword and value pairs from the cursor up to the next section header or the end of the
// text, and stores them in currentRenderStates. The block is not reset here, so states already in
// it stay unless the section names them. A bad pair does not stop the parse: later pairs are still
// stored, and the result is 0 instead of 1.
int parseRenderStateSection(const char* text, int* cursor, ShaderCompiler* compiler)
{
    PassRenderStates* block = &compiler->currentRenderStates;
    char word[kWordSize];
    char next[kWordSize];
    bool failed = false;
    // Keeps the first bad token only, as later ones may just follow from it. The error text is not
    // cleared on success, so it has meaning only when the result is 0.
    auto fail = [&](const char* token) {
        if (!failed) copyShaderText(compiler->renderStateErrorText, kShaderErrorTextSize, token);
        failed = true;
    };
    while (nextStateWord(text, cursor, word, true)) {
        bool vertex = strlen(word) >= 10 && strstr(word, "TEXTUREVS[");
        // TEXTURECOORDINATE[0] does not match, since its bracket does not follow TEXTURE directly;
        // it goes on to the keyword table.
        bool fragment = !vertex && strlen(word) >= 8 && strstr(word, "TEXTURE[");
        if (vertex || fragment) {
            int n = samplerIndex(word, vertex ? "TEXTUREVS" : "TEXTURE");
            // The name is read before the index is judged, so a bad index still uses up its name
            // and the name is not mistaken for the next keyword.
            if (!nextStateWord(text, cursor, next, false)) {
                fail(word);
                // The next read meets the same end or header again, which ends the loop.
                continue;
            }
            if (n < 0) {
                fail(word);
                continue;
            }
            char* const* names = vertex ? compiler->vertexTextureNames : compiler->textureNames;
            // The binding must point at the compiler's own name, because next is a local buffer
            // that is gone after the return.
            const char* bound = nullptr;
            for (int i = 0; i < kShaderSamplerLimit; i++)
                if (names[i] && strcmp(names[i], next) == 0) bound = names[i];
            // Fragment samplers fill the first 16 places and vertex samplers the next 16:
            // TEXTURE[2] goes to 2, TEXTUREVS[2] to 18. An unknown name stores null and so removes
            // an earlier binding.
            block->samplerBindings[(vertex ? kShaderSamplerLimit : 0) + n] = bound;
            if (!bound) fail(next);
            continue;
        }
        const RenderStateKeyword* keyword = findRenderStateKeyword(word);
        if (!keyword) {
            // Only the keyword is dropped. The word after it is then tried as a keyword itself,
            // and any error from that leaves the first text in place.
            fail(word);
            continue;
        }
        if (!nextStateWord(text, cursor, next, true)) {
            // The message names the keyword, because there is no value word to show.
            fail(word);
            continue;
        }
        int value = 0;
        if (!stateValue(next, &value)) {
            fail(next);
            continue;
        }
        // A keyword given twice keeps its last valid value; a value that was refused leaves the
        // state untouched.
        block->states[keyword->slot] = value;
    }
    // Done after the loop, so the order of the keywords in the section does not matter. BLEND with
    // any value, FALSE included, brings the defaults when SRCBLEND is absent. Both factors are
    // written together, so a DSTBLEND given without SRCBLEND is replaced.
    if (block->states[kStateBlend] != kStateUndefined && block->states[kStateSrcBlend] == kStateUndefined) {
        block->states[kStateSrcBlend] = kStateSrcAlpha;
        block->states[kStateDstBlend] = kStateInvSrcAlpha;
    }
    return failed ? 0 : 1;
}
