// World objects under the daylight (LightDir), shadowed by one map (soft):
// output = Tex x Color x clamp(2 dot(bump, light vector), 0, 1), added (ONE/ONE).
[VERTEXFORMAT]
    XYZ NORMAL TEX0
[DEFINES]
    TEXTURE Tex;
    TEXTURE Bump;
    TEXTURE Shd;
    MATRIX WORLD;
    MATRIX VIEWPROJ;
    MATRIX REFLEC;
    VECTOR LightDir;
    PSVECTOR Color;
    VECTOR LIGHTPOS;
    VECTOR MULTI;
    CONST med=0.5,0.5,0.5,0.0;
    PSCONST one=1.0,1.0,1.0,1.0;
    PSCONST value_one=1.0,1.0,1.0,0.0;
    MATRIX REF;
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
        p = iPos *4 WORLD;
        n = iNorm *3 WORLD;
        l = LightDir;
        l.w = 0.0;
        ln = normalize(l);
        w = RelativeToNormal(ln,n);
        w = w * 0.5;
        oDiffuse = w + med;
    [MAPPING0]
        u.xy = iTexture0.xy;
        u.z = MULTI.y;
        u.w = 0.0;
        oTexture0 = u;
    [MAPPING1]
        p = iPos *4 WORLD;
        e.x = 0.0;
        e.y = 0.0;
        dl = LIGHTPOS - p;
        dl.w = 0.0;
        dd.x = norm(dl.xyz);
        dd.x = dd.x * MULTI.x;
        dd.x = dd.x - MULTI.z;
        e.z = dd.x;
        e.w = 0.0;
        oTexture1 = e;
    [MAPPING2]
        p = iPos *4 WORLD;
        oTexture2 = p *4 REF;
    [SHADER]
        t = sample(0,frac(Tex0.xy));
        b = samplehalf(1,Tex0.xy);
        w = HalfScaleNorm(Diffuse);
        k.x = dot(b.xyz,w.xyz);
        k.x = k.x * 2.0;
        sc = ProcessShadowCoord(Tex2);
        st_v = sample(2,sc.xy);
        st_D = RGBToValue(st_v);
        st_g.x = Tex1.z - st_D.x;
        st_c.x = occ(sc,Tex1.z);
        st_i.x = 0.0;
        st_i.x = BoundsViewIntegrate(sc);
        st_i.x = 1.0 - st_i.x;
        st_g.x = st_g.x * 2000.0;
        st_g.x = st_g.x * st_i.x;
        if (st_g.x < 0.0) { st_g.x = 1.0; }
        st_m.x = Tex1.z * Tex1.z;
        st_m.x = st_m.x * Tex0.z;
        st_m.x = st_m.x * st_g.x;
        st_e.x = st_m.x * 0.0005;
        st_r.x = diag(sc,Tex1.z,st_e.x);
        st_s.x = st_r.x * 1.5;
        st_e.x = st_m.x * 0.0009;
        st_r.x = axis(sc,Tex1.z,st_e.x);
        st_s.x = st_s.x + st_r.x;
        st_e.x = st_m.x * 0.0013;
        st_r.x = diag(sc,Tex1.z,st_e.x);
        st_s.x = st_s.x + st_r.x;
        st_e.x = st_m.x * 0.0017;
        st_r.x = axis(sc,Tex1.z,st_e.x);
        st_r.x = st_r.x * 2.5;
        st_s.x = st_s.x + st_r.x;
        st_e.x = st_m.x * 0.002;
        st_r.x = diag(sc,Tex1.z,st_e.x);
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
        if (st.x < 0.01) { discard; }
        k.x = k.x * st.x;
        k.x = clamp(k.x,0.0,1.0);
        o = t * Color;
        o = o * k.xxxx;
        o.w = t.w;
        Out = o;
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
    TEXTURE[1] Bump
    TEXTURE[2] Shd
    Mip[0] Linear
    Mag[0] Linear
    Min[0] Linear
    Mip[1] Linear
    Mag[1] Linear
    Min[1] Linear
    Mip[2] Linear
    Mag[2] Linear
    Min[2] Linear
    TextureCoordinate[0] TexCoo0
    Blend True
    SrcBlend One
    DstBlend One
    AlphaTest True
    AlphaRef 0x0F
    AlphaFunc Greater
[END]
