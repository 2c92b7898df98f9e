// World objects (morph-animated) lit by a point light shadowed by four maps (hard):
// output = min(Tex x light x max(doubled dot(bump, light vector) x attenuation, 0), 1), added
// (ONE/ONE).
[VERTEXFORMAT]
    MORPH
[DEFINES]
    TEXTURE Tex;
    TEXTURE Bump;
    TEXTURE Shd1;
    TEXTURE Shd2;
    TEXTURE Shd3;
    TEXTURE Shd4;
    MATRIX WORLD;
    VECTOR Interpolant;
    MATRIX VIEWPROJ;
    MATRIX REFLEC;
    VECTOR Light;
    VECTOR Attenuation;
    PSVECTOR Range;
    PSVECTOR Color;
    VECTOR LIGHTPOS;
    VECTOR MULTI;
    CONST med=0.5,0.5,0.5,0.0;
    CONST value_zero=0.0,0.0,0.0,0.0;
    PSCONST one=1.0,1.0,1.0,1.0;
    PSCONST psmed=0.5,0.5,0.5,0.0;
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
        p = interpolate(iPos,iPos2,Interpolant,WORLD);
        q = p *4 REFLEC;
        oPos = q *4 VIEWPROJ;
    [DIFFUSE]
        p = interpolate(iPos,iPos2,Interpolant,WORLD);
        n = normal_interpolate(iNorm,iNorm2,Interpolant,WORLD);
        l = Light - p;
        l.w = 0.0;
        ln = normalize(l);
        w = RelativeToNormal(ln,n);
        w = w * 0.5;
        oDiffuse = w + med;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [MAPPING1]
        p = interpolate(iPos,iPos2,Interpolant,WORLD);
        d = Light - p;
        d.w = 0.0;
        e.x = norm(d.xyz);
        e.y = Attenuation.x;
        dl = LIGHTPOS - p;
        dl.w = 0.0;
        dd.x = norm(dl.xyz);
        dd.x = dd.x * MULTI.x;
        dd.x = dd.x - MULTI.z;
        e.z = dd.x;
        e.w = 0.0;
        oTexture1 = e;
    [MAPPING2]
        p = interpolate(iPos,iPos2,Interpolant,WORLD);
        oTexture2 = p *4 REF1;
    [MAPPING3]
        p = interpolate(iPos,iPos2,Interpolant,WORLD);
        oTexture3 = p *4 REF2;
    [MAPPING4]
        p = interpolate(iPos,iPos2,Interpolant,WORLD);
        oTexture4 = p *4 REF3;
    [MAPPING5]
        p = interpolate(iPos,iPos2,Interpolant,WORLD);
        oTexture5 = p *4 REF4;
    [SHADER]
        t = sample(0,frac(Tex0.xy));
        b = samplehalf(1,Tex0.xy);
        w = HalfScaleNorm(Diffuse);
        if (Tex1.x > Range.x) { discard; }
        sc1 = ProcessShadowCoord(Tex2);
        s.x = CalculateShadowMapping(sc1,Tex1.z,2);
        if (s.x > 0.5) { discard; }
        sc2 = ProcessShadowCoord(Tex3);
        s.x = CalculateShadowMapping(sc2,Tex1.z,3);
        if (s.x > 0.5) { discard; }
        sc3 = ProcessShadowCoord(Tex4);
        s.x = CalculateShadowMapping(sc3,Tex1.z,4);
        if (s.x > 0.5) { discard; }
        sc4 = ProcessShadowCoord(Tex5);
        s.x = CalculateShadowMapping(sc4,Tex1.z,5);
        if (s.x > 0.5) { discard; }
        a.x = Tex1.y / Tex1.x;
        a = CompleteFallOffRangeValue(Tex1.x,Range,a.x);
        k.x = dot(b.xyz,w.xyz);
        k.x = k.x * a.x;
        k.x = k.x * 2.0;
        k.x = max(k.x,0.0);
        o = t * Color;
        o = o * k.xxxx;
        o = min(o,one);
        o.w = t.w;
        Out = o;
[RENDER_STATE]
    TEXTURE[0] Tex
    TEXTURE[1] Bump
    TEXTURE[2] Shd1
    TEXTURE[3] Shd2
    TEXTURE[4] Shd3
    TEXTURE[5] Shd4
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
    TextureCoordinate[0] TexCoo0
    Blend True
    SrcBlend One
    DstBlend One
    AlphaTest True
    AlphaRef 0x0F
    AlphaFunc Greater
[END]
