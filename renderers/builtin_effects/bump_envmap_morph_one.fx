// Environment-mapped objects (morph-animated) under the daylight (VECLIGHT), one shadow map: colour =
// Ambient + Color x max(N.VECLIGHT, 0) x shadow;
// output = (Tex + Env) x colour, Env offset by 0.2 x bump; opaque.
[VERTEXFORMAT]
    MORPH
[DEFINES]
    TEXTURE Tex;
    TEXTURE Env;
    TEXTURE Bump;
    TEXTURE Shd;
    MATRIX WORLD;
    VECTOR Interpolant;
    MATRIX VIEWPROJ;
    MATRIX REFLEC;
    VECTOR CAMERA;
    VECTOR VECLIGHT;
    VECTOR Color;
    PSVECTOR Ambient;
    VECTOR LIGHTPOS;
    VECTOR MULTI;
    CONST med=0.5,0.5,0.5,0.0;
    CONST one=1.0,1.0,1.0,1.0;
    PSCONST pss=0.2,0.2,0.8,1.0;
    MATRIX REF;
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
        l = VECLIGHT;
        l.w = 0.0;
        k.x = dot(n.xyz,l.xyz);
        k.x = max(k.x,0.0);
        c = Color * k.xxxx;
        c.w = 1.0;
        oDiffuse = c;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [MAPPING1]
        p = interpolate(iPos,iPos2,Interpolant,WORLD);
        n = normal_interpolate(iNorm,iNorm2,Interpolant,WORLD);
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
        p = interpolate(iPos,iPos2,Interpolant,WORLD);
        oTexture2 = p *4 REF;
    [SHADER]
        t = sample(0,frac(Tex0.xy));
        b = samplehalf(2,Tex0.xy);
        eo.xy = b.xy * pss.xy;
        eo.xy = Tex1.xy + eo.xy;
        ev = sample(1,eo.xy);
        c = t + ev;
        sc = ProcessShadowCoord(Tex2);
        s.x = CalculateShadowMappingIntegrate(sc,Tex1.z,3);
        lc = Diffuse * s.xxxx;
        lc = lc + Ambient;
        o = c * lc;
        o.w = t.w;
        Out = o;
[RENDER_STATE]
    TEXTURE[0] Tex
    TEXTURE[1] Env
    TEXTURE[2] Bump
    TEXTURE[3] Shd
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
    TextureCoordinate[0] TexCoo0
    ZBufferWrite True
    AlphaTest True
    AlphaRef 0x0F
    AlphaFunc Greater
[END]
