// The built-in effects of the simple-path object passes.
#include "renderers/simple_path_effects.h"

#include <cstdlib>

#include "render/device/effects.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"

// Skinned objects on the palette path: four bones per vertex, one
// directional daylight floored at 0.2, tinted by Color.
const char* const kPaletteSkinEffectText = R"FX([VERTEXFORMAT]
    XYZ NORMAL BLEND TEX0
[DEFINES]
    TEXTURE Tex;
    MATRIX VIEWPROJ;
    MATRIX PALETTE[192];
    VECTOR Light;
    VECTOR Color;
[TECHNIQUE]
    Model3
[PASS0]
    [POSITION]
        p0 = iPos *4 PALETTE[iWIndices.x];
        p1 = iPos *4 PALETTE[iWIndices.y];
        p2 = iPos *4 PALETTE[iWIndices.z];
        p3 = iPos *4 PALETTE[iWIndices.w];
        p = p0 * iWeights.x + p1 * iWeights.y + p2 * iWeights.z + p3 * iWeights.w;
        oPos = p *4 VIEWPROJ;
    [DIFFUSE]
        n0 = iNorm *3 PALETTE[iWIndices.x];
        n1 = iNorm *3 PALETTE[iWIndices.y];
        n2 = iNorm *3 PALETTE[iWIndices.z];
        n3 = iNorm *3 PALETTE[iWIndices.w];
        n = n0 * iWeights.x + n1 * iWeights.y + n2 * iWeights.z + n3 * iWeights.w;
        n.w = 0.0;
        n = normalize(n);
        u.x = dot(Light.xyz,n.xyz);
        u.x = clamp(u.x,0.2,1.0);
        c = Color * u.xxxx;
        c.w = 1.0;
        oDiffuse = c;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [SHADER]
        t = sample(0,Tex0.xy);
        o = t;
        o.xyz = t.xyz * Diffuse.xyz;
        Out = o;
[RENDER_STATE]
    Blend False
    TEXTURE[0] Tex
    ZBuffer True
    ZBufferWrite True
    Mip[0] Linear
    Min[0] Linear
    Mag[0] Linear
    TextureCoordinate[0] TexCoo0
    AlphaTest True
    AlphaRef 0x0F
    AlphaFunc Greater
[END]
)FX";

// Kind-88 cards: each vertex is pushed out along its normal and its tangent
// frame by its texture coordinates, shaded by the daylight and the ambient
// colour, with an alpha that falls as exp(-(x^2 + y^2)^2) from the centre.
// Its "discard when f > 1" never fires (f = exp(-d^2) is at most 1); it is
// kept so that the pixels stay those of the text as written.
const char* const kSpriteCardEffectText = R"FX([VERTEXFORMAT]
    XYZ NORMAL DIFFUSE TEX0 TEX1
[DEFINES]
    TEXTURE Tex;
    TEXTURE Noise;
    PSVECTOR Color;
    PSVECTOR Ambient;
    MATRIX WORLD;
    MATRIX VIEWPROJ;
    MATRIX VIEW;
    CONST up=0.0,-1.0,0.0,0.0;
    CONST Scale=2.0,2.0,0.0,0.0;
[TECHNIQUE]
    Model3
[PASS0]
    [POSITION]
        p = iPos *4 WORLD;
        n = iNorm *3 WORLD;
        n.w = 0.0;
        t = tangent(n,up);
        t.w = 0.0;
        m = normalize(n);
        b = m ^ t;
        b.w = 0.0;
        k.x = iTexture1.x * Scale.x;
        p = p + n * k.xxxx;
        k.y = iTexture0.x * Scale.x;
        t = t * k.yyyy;
        k.z = iTexture0.y * Scale.y;
        b = b * k.zzzz;
        q = t + b;
        q = q * 0.5;
        p = p + q * iTexture1.yyyy;
        oPos = p *4 VIEWPROJ;
    [DIFFUSE]
        oDiffuse = iDiffuse;
    [MAPPING0]
        oTexture0.xy = iTexture1.xy * Scale.xy;
    [SHADER]
        s = Tex0 * Tex0;
        r.x = s.x + s.y;
        r.x = r.x * r.x;
        r.x = 0.0 - r.x;
        w.x = exp(r.x);
        if (w.x > 1.0) discard;
        c.xyz = Ambient.xyz + Diffuse.xyz * Color.xyz;
        c.w = Diffuse.w * w.x;
        Out = c;
[RENDER_STATE]
    Blend True
    SrcBlend SrcAlpha
    DstBlend InvSrcAlpha
    TEXTURE[0] Tex
    TEXTURE[1] Noise
    Mip[0] Linear
    Min[0] Linear
    Mag[0] Linear
    Mip[1] Linear
    Min[1] Linear
    Mag[1] Linear
    TextureCoordinate[0] TexCoo0
    TextureCoordinate[1] TexCoo1
[END]
)FX";

// Kind-99 surfaces dissolved by the noise texture: pixels whose diffuse red
// lies above the texture's alpha are cut, the rest fade out towards the rim
// of texture coordinates 1, broken up by the noise.
const char* const kNoiseCutEffectText = R"FX([VERTEXFORMAT]
    XYZ NORMAL DIFFUSE TEX0 TEX1
[DEFINES]
    TEXTURE Tex;
    TEXTURE Noise;
    MATRIX WORLD;
    MATRIX VIEWPROJ;
[TECHNIQUE]
    Model3
[PASS0]
    [POSITION]
        p = iPos *4 WORLD;
        oPos = p *4 VIEWPROJ;
    [DIFFUSE]
        oDiffuse = iDiffuse;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [MAPPING1]
        oTexture1.xy = iTexture1.xy;
    [SHADER]
        c = sample(0,Tex0.xy);
        k.x = c.w + 0.0088;
        if (Diffuse.x > k.x) discard;
        e = Tex1;
        e.z = 0.0;
        e.w = 0.0;
        d.x = norm(e.xyz);
        d.x = min(d.x,1.0);
        d.x = d.x * d.x;
        d.x = d.x * d.x;
        t.x = 1.0 - d.x;
        u.xy = Tex0.xy * 2.0;
        s = sample(1,u.xy);
        t.x = t.x - s.x * 0.5;
        a.x = clamp(t.x,0.0,1.0);
        if (a.x < 0.4) discard;
        a.x = a.x - 0.4;
        a.x = a.x / 0.6;
        a.x = 0.5 + a.x * 0.5;
        o.xyz = c.xyz;
        o.w = a.x;
        Out = o;
[RENDER_STATE]
    Blend True
    SrcBlend SrcAlpha
    DstBlend InvSrcAlpha
    TEXTURE[0] Tex
    TEXTURE[1] Noise
    Mip[0] Linear
    Min[0] Linear
    Mag[0] Linear
    Mip[1] Linear
    Min[1] Linear
    Mag[1] Linear
    TextureCoordinate[0] TexCoo0
    TextureCoordinate[1] TexCoo1
[END]
)FX";

namespace {

VertexBuffer* makeEffect(const char* text)
{
    auto* vb = new VertexBuffer;
    VertexBuffer_construct(vb);
    fillVertexBufferUnitCube(vb);
    char* message = compileEffect(vb, text);
    std::free(message);  // a failed compile leaves an effect without programs
    clearEffectAssociations(vb);
    setEffectAssociation(vb, "Tex", 1);
    // It lives as long as the process, through devices freed and set up.
    addProcessEffect(vb);
    return vb;
}

}  // namespace

VertexBuffer* paletteSkinEffect()
{
    static VertexBuffer* effect = makeEffect(kPaletteSkinEffectText);
    return effect;
}

VertexBuffer* spriteCardEffect()
{
    static VertexBuffer* effect = makeEffect(kSpriteCardEffectText);
    return effect;
}

VertexBuffer* noiseCutEffect()
{
    static VertexBuffer* effect = makeEffect(kNoiseCutEffectText);
    return effect;
}
