// Water: waves from the clip position and SCALE.z (time) move the surface texture and the
// reflection (Env at the screen position, through SCALE.xy); colour = (Env + Tex) x (Ambient + s x
// Color), s the shadow map's light,
// alpha of Tex.
[VERTEXFORMAT]
    XYZ NORMAL TEX0
[DEFINES]
    TEXTURE Tex;
    TEXTURE Env;
    TEXTURE Bump;
    MATRIX WORLD;
    MATRIX VIEWPROJ;
    PSVECTOR SCALE;
    PSVECTOR PARAMS;
    PSVECTOR PARAMS2;
    PSVECTOR PARAMS3;
    PSVECTOR Color;
    TEXTURE Shd;
    MATRIX REF;
    VECTOR LIGHTPOS;
    VECTOR MULTI;
    PSVECTOR Ambient;
    PSCONST pszero=0.0,0.0,0.0,0.0;
    PSCONST psone=1.0,1.0,1.0,1.0;
    PSCONST psmed=0.5,0.5,0.5,0.0;
    VECTOR VSParams;
    PSVECTOR PSParams;
[TECHNIQUE]
    Model3
[PASS0]
    [POSITION]
        p = iPos *4 WORLD;
        oPos = p *4 VIEWPROJ;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [MAPPING1]
        p = iPos *4 WORLD;
        oTexture1 = p *4 VIEWPROJ;
    [MAPPING2]
        p = iPos *4 WORLD;
        oTexture2 = p *4 REF;
    [MAPPING3]
        p = iPos *4 WORLD;
        dl = LIGHTPOS - p;
        dl.w = 0.0;
        dd.x = norm(dl.xyz);
        dd.x = dd.x * MULTI.x;
        dd.x = dd.x - MULTI.z;
        oTexture3 = dd.x;
    [SHADER]
        p = Tex1;
        w.x = PARAMS2.x * SCALE.z;
        w.x = p.x + w.x;
        a.x = sin(w.x);
        w.x = PARAMS2.w * p.y;
        w.y = PARAMS2.y * SCALE.z;
        w.x = w.x + w.y;
        w.x = sin(w.x);
        a.x = a.x + w.x;
        w.x = PARAMS2.z * SCALE.z;
        w.x = p.z + w.x;
        w.x = sin(w.x);
        a.x = a.x + w.x;
        w.x = PARAMS3.x * SCALE.z;
        w.x = p.x + w.x;
        b.x = sin(w.x);
        w.x = PARAMS3.w * p.y;
        w.y = PARAMS3.y * SCALE.z;
        w.x = w.x + w.y;
        w.x = w.x + 0.1;
        w.x = sin(w.x);
        b.x = b.x + w.x;
        w.x = PARAMS3.z * SCALE.z;
        w.x = p.z + w.x;
        w.x = sin(w.x);
        w.x = p.z * w.x;
        b.x = b.x + w.x;
        o.x = PARAMS.z * a.x;
        o.y = PARAMS.w * b.x;
        u.xy = o.xy * PARAMS.xx;
        u.xy = Tex0.xy + u.xy;
        w.x = PARAMS.y * SCALE.z;
        u.y = u.y + w.x;
        u.xy = frac(u.xy);
        t = sample(0,u.xy);
        e.xy = p.xy + o.xy;
        e.xy = e.xy / p.w;
        e.xy = e.xy * SCALE.xy;
        e.xy = e.xy + psmed.xy;
        e.xy = clamp(e.xy,pszero.xy,psone.xy);
        r = sample(1,e.xy);
        c = r + t;
        sc = ProcessShadowCoord(Tex2);
        s.x = CalculateShadowMappingIntegrate(sc,Tex3.x,2);
        f = Color * s.xxxx;
        f = f + Ambient;
        c = c * f;
        c.w = t.w;
        Out = c;
[RENDER_STATE]
    TEXTURE[0] Tex
    TEXTURE[1] Env
    TEXTURE[2] Shd
    TEXTURE[3] Bump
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
    ZBuffer True
    ZBufferWrite True
[END]
