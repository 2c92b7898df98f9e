// Environment-mapped objects under the daylight (VECLIGHT), four shadow maps: colour = Color x
// max(N.VECLIGHT, 0), dropped where a map shadows;
// output = (Tex + Env) x colour, Env offset by 0.2 x bump; opaque.
[VERTEXFORMAT]
    XYZ NORMAL TEX0
[DEFINES]
    TEXTURE Tex;
    TEXTURE Env;
    TEXTURE Bump;
    TEXTURE Shd1;
    TEXTURE Shd2;
    TEXTURE Shd3;
    TEXTURE Shd4;
    MATRIX WORLD;
    MATRIX VIEWPROJ;
    MATRIX REFLEC;
    VECTOR CAMERA;
    VECTOR VECLIGHT;
    PSVECTOR Color;
    PSVECTOR Ambient;
    VECTOR LIGHTPOS;
    VECTOR MULTI;
    CONST med=0.5,0.5,0.5,0.0;
    CONST one=1.0,1.0,1.0,1.0;
    PSCONST pss=0.2,0.2,0.8,1.0;
    MATRIX REF1;
    MATRIX REF2;
    MATRIX REF3;
    MATRIX REF4;
    VECTOR VSParams;
    PSVECTOR PSParams;
[TECHNIQUE]
    Model3
[PASS0]
    [POSITION]
        p = iPos *4 WORLD;
        q = p *4 REFLEC;
        oPos = q *4 VIEWPROJ;
    [DIFFUSE]
        oDiffuse = one;
    [MAPPING0]
        p = iPos *4 WORLD;
        n = iNorm *3 WORLD;
        l = VECLIGHT;
        l.w = 0.0;
        k.x = dot(n.xyz,l.xyz);
        k.x = max(k.x,0.0);
        u.xy = iTexture0.xy;
        u.z = k.x;
        u.w = 0.0;
        oTexture0 = u;
    [MAPPING1]
        p = iPos *4 WORLD;
        n = iNorm *3 WORLD;
        n.w = 0.0;
        n = normalize(n);
        e = p - CAMERA;
        e.w = 0.0;
        e = normalize(e);
        h = n * 2.0;
        h = h + e;
        h.w = 0.0;
        r = normalize(h);
        g.x = r.x * 0.5;
        g.x = 0.5 - g.x;
        g.y = r.y * 0.5;
        g.y = g.y + 0.5;
        dl = LIGHTPOS - p;
        dl.w = 0.0;
        dd.x = norm(dl.xyz);
        dd.x = dd.x * MULTI.x;
        g.z = dd.x - MULTI.z;
        g.w = 0.0;
        oTexture1 = g;
    [MAPPING2]
        p = iPos *4 WORLD;
        oTexture2 = p *4 REF1;
    [MAPPING3]
        p = iPos *4 WORLD;
        oTexture3 = p *4 REF2;
    [MAPPING4]
        p = iPos *4 WORLD;
        oTexture4 = p *4 REF3;
    [MAPPING5]
        p = iPos *4 WORLD;
        oTexture5 = p *4 REF4;
    [SHADER]
        t = sample(0,frac(Tex0.xy));
        b = samplehalf(2,Tex0.xy);
        eo.xy = b.xy * pss.xy;
        eo.xy = Tex1.xy + eo.xy;
        ev = sample(1,eo.xy);
        c = t + ev;
        sc1 = ProcessShadowCoord(Tex2);
        s.x = CalculateShadowMapping(sc1,Tex1.z,3);
        if (s.x > 0.5) { discard; }
        sc2 = ProcessShadowCoord(Tex3);
        s.x = CalculateShadowMapping(sc2,Tex1.z,4);
        if (s.x > 0.5) { discard; }
        sc3 = ProcessShadowCoord(Tex4);
        s.x = CalculateShadowMapping(sc3,Tex1.z,5);
        if (s.x > 0.5) { discard; }
        sc4 = ProcessShadowCoord(Tex5);
        s.x = CalculateShadowMapping(sc4,Tex1.z,6);
        if (s.x > 0.5) { discard; }
        lc = Color * Tex0.zzzz;
        o = c * lc;
        o.w = t.w;
        Out = o;
[RENDER_STATE]
    TEXTURE[0] Tex
    TEXTURE[1] Env
    TEXTURE[2] Bump
    TEXTURE[3] Shd1
    TEXTURE[4] Shd2
    TEXTURE[5] Shd3
    TEXTURE[6] Shd4
    Mip[0] Linear
    Mag[0] Linear
    Min[0] Linear
    Mip[1] Linear
    Mag[1] Linear
    Min[1] Linear
    Mip[2] Linear
    Mag[2] Linear
    Min[2] Linear
    Mip[3] Linear
    Mag[3] Linear
    Min[3] Linear
    Mip[4] Linear
    Mag[4] Linear
    Min[4] Linear
    Mip[5] Linear
    Mag[5] Linear
    Min[5] Linear
    Mip[6] Linear
    Mag[6] Linear
    Min[6] Linear
    TextureCoordinate[0] TexCoo0
    AlphaTest True
    AlphaRef 0x0F
    AlphaFunc Greater
[END]
