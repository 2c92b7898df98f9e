// The shader-script text of the sky dome.
#include "engine/builtin_resources.h"

// Shades the sky from its texture, an amount of night in KOEF.x and an amount of glow in KOEF.y;
// with both 0 the texture's colour comes out unchanged. The vertex part passes 1 - |normal.y| as a
// third texture coordinate, 0 at the poles and 1 at the horizon, which scales glow and stars
// alike. Night is grey times the fourth power of brightness, so dim parts sink fastest. Stars need
// smoothed noise of at least 0.92 at the dome position, a y that is not negative, and green and
// blue at least 0.15 apart (0.15 squared is the 0.0225 tested).
const char* const skyEffectText =
    R"FX(// The sky dome: its texture darkened towards a grey night by KOEF.x, stars from the noise
// texture above the horizon at night, and a warm glow towards the horizon by KOEF.y.
[VERTEXFORMAT]
    XYZ NORMAL TEX0
[DEFINES]
    TEXTURE Tex;
    TEXTURE Noise;
    MATRIX MODEL;
    PSVECTOR KOEF;
    CONST vzero=0.0,0.0,0.0,0.0;
    PSCONST one=1.0,1.0,1.0,1.0;
    PSCONST zero=0.0,0.0,0.0,0.0;
    PSCONST lumc=0.3,0.6,0.1,0.0;
    PSCONST grey=0.43,0.43,0.43,0.0;
    PSCONST offs=41.0,19.0,0.0,0.0;
    PSCONST mid=20.5,0.5,0.0,0.0;
    PSCONST texel=0.00390625,0.00390625,0.0,0.0;
    PSCONST three=3.0,3.0,3.0,3.0;
    PSCONST gain=1.12,1.12,1.12,1.12;
    PSCONST glowc=0.4,0.08,0.0,0.0;
[TECHNIQUE] MODEL3
[PASS0]
    [POSITION]
        oPos = iPos *4 MODEL;
    [MAPPING0]
        n.xyz = iNorm.xyz;
        n.w = 0.0;
        m = vzero - n;
        ay = max(n.yyyy, m.yyyy);
        oTexture0.x = iTexture0.x;
        oTexture0.y = iTexture0.y;
        oTexture0.z = 1.0 - ay.x;
    [MAPPING1]
        oTexture1.xyz = iPos.xyz;
    [SHADER]
        sk = sample(0,Tex0.xy);
        lv = sk * lumc;
        lum = lv.xxxx + lv.yyyy;
        lum = lum + lv.zzzz;
        l2 = lum * lum;
        l4 = l2 * l2;
        night = grey * l4;
        col = mix(sk, night, KOEF.xxxx);
        sb = sk.zzzz * KOEF.xxxx;
        star = sb * Tex0.zzzz;
        glow = Tex0.zzzz * KOEF.yyyy;
        p = Tex1;
        p.w = 0.0;
        fl = floor(p);
        fr = p - fl;
        sm = three - fr - fr;
        sm = sm * fr;
        sm = sm * fr;
        q = offs * fl.zzzz;
        q = q + fl;
        q = q + sm;
        q = q + mid;
        q = q * texel;
        rg = sample(1,q.xy);
        rg = rg + rg;
        rg = rg - one;
        rnd = mix(rg.xxxx, rg.yyyy, sm.zzzz);
        rnd = rnd * gain;
        if (p.y < 0.0) star = zero;
        dg = sk.yyyy - sk.zzzz;
        d2 = dg * dg;
        if (d2.x < 0.0225) star = zero;
        if (rnd.x < 0.92) star = zero;
        o = col + star.xxxx;
        o.x = o.x + glow.x * glowc.x;
        o.y = o.y + glow.x * glowc.y;
        o.w = 1.0;
        Out = o;
[RENDER_STATE]
    TEXTURE[0] Tex
    TEXTURE[1] Noise
    TextureCoordinate[0] TexCoo0
    Mip[1] Point
    Blend False
    SrcBlend SrcAlpha
    DstBlend InvSrcAlpha
[END]
)FX";
