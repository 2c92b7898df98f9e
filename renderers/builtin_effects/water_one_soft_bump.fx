// Water: waves from the clip position and SCALE.z (time) move the surface texture and the
// reflection (Env at the screen position, through SCALE.xy), further moved by two Bump samples; colour
// = (Env + Tex) x (Ambient + soft shadow term x Color), the penumbra MULTI.y,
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
        u.xy = iTexture0.xy;
        u.z = MULTI.y;
        u.w = 0.0;
        oTexture0 = u;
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
        v.xy = o.xy + u.yx;
        n1 = sample(3,v.xy);
        n2 = sample(3,u.xy);
        v.xy = n1.xy + n2.xy;
        v.xy = v.xy - psone.xy;
        e.xy = p.xy + v.xy;
        e.xy = e.xy / p.w;
        e.xy = e.xy * SCALE.xy;
        e.xy = e.xy + psmed.xy;
        e.xy = clamp(e.xy,pszero.xy,psone.xy);
        r = sample(1,e.xy);
        c = r + t;
        sc = ProcessShadowCoord(Tex2);
        st_v = sample(2,sc.xy);
        st_D = RGBToValue(st_v);
        st_g.x = Tex3.x - st_D.x;
        st_c.x = occ(sc,Tex3.x);
        st_i.x = 0.0;
        st_i.x = BoundsViewIntegrate(sc);
        st_i.x = 1.0 - st_i.x;
        st_g.x = st_g.x * 2000.0;
        st_g.x = st_g.x * st_i.x;
        if (st_g.x < 0.0) { st_g.x = 1.0; }
        st_m.x = Tex3.x * Tex3.x;
        st_m.x = st_m.x * Tex0.z;
        st_m.x = st_m.x * st_g.x;
        st_e.x = st_m.x * 0.0005;
        st_r.x = diag(sc,Tex3.x,st_e.x);
        st_s.x = st_r.x * 1.5;
        st_e.x = st_m.x * 0.0009;
        st_r.x = axis(sc,Tex3.x,st_e.x);
        st_s.x = st_s.x + st_r.x;
        st_e.x = st_m.x * 0.0013;
        st_r.x = diag(sc,Tex3.x,st_e.x);
        st_s.x = st_s.x + st_r.x;
        st_e.x = st_m.x * 0.0017;
        st_r.x = axis(sc,Tex3.x,st_e.x);
        st_r.x = st_r.x * 2.5;
        st_s.x = st_s.x + st_r.x;
        st_e.x = st_m.x * 0.002;
        st_r.x = diag(sc,Tex3.x,st_e.x);
        st_r.x = st_r.x * 2.0;
        st_s.x = st_s.x + st_r.x;
        if (sc.x < 0.05) { st_s.x = 0.0; }
        if (sc.y < 0.05) { st_s.x = 0.0; }
        if (sc.x > 0.95) { st_s.x = 0.0; }
        if (sc.y > 0.95) { st_s.x = 0.0; }
        st_c.x = st_c.x * 3.0;
        st_s.x = st_s.x + st_c.x;
        st_s.x = st_s.x * 0.02857;
        st.x = 1.0 - st_s.x;
        f = Color * st.xxxx;
        f = f + Ambient;
        c = c * f;
        c.w = t.w;
        Out = c;
    [PSFUNCTIONS]
        float occ(vec4 q, float z)
        {
            v = sample(2,q.xy);
            D = RGBToValue(v);
            o.x = sge(z,D.x);
            o.x = BoundsViewAffect(q);
            o.x;
        };
        float diag(vec4 p, float z, float e)
        {
            q = p;
            q.x = p.x + e;
            q.y = p.y + e;
            s.x = occ(q,z);
            q.y = p.y - e;
            s.y = occ(q,z);
            q.x = p.x - e;
            s.z = occ(q,z);
            q.y = p.y + e;
            s.w = occ(q,z);
            s.x = s.x + s.y + s.z + s.w;
            s.x;
        };
        float axis(vec4 p, float z, float e)
        {
            q = p;
            q.x = p.x + e;
            s.x = occ(q,z);
            q.x = p.x - e;
            s.y = occ(q,z);
            q.x = p.x;
            q.y = p.y + e;
            s.z = occ(q,z);
            q.y = p.y - e;
            s.w = occ(q,z);
            s.x = s.x + s.y + s.z + s.w;
            s.x;
        };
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
