// Skinned objects with an environment reflection (normal negated) lit at the vertex by a point light
// shadowed by one map, soft (penumbra MULTI.y): light = Color x clamp(N.L x attenuation, 0, 1);
// output = Tex x light x (1 + dot(bump, light vector)) + Factor.x x Env x light, added (ONE/ONE).
[VERTEXFORMAT]
    XYZ NORMAL BLEND TEX0
[DEFINES]
    TEXTURE Tex;
    TEXTURE Bump;
    TEXTURE Shd;
    TEXTURE Env;
    MATRIX WORLD;
    MATRIX PALETTE[192];
    MATRIX VIEWPROJ;
    MATRIX REFLEC;
    VECTOR Light;
    VECTOR Attenuation;
    VECTOR Range;
    VECTOR Color;
    VECTOR Camera;
    PSVECTOR Factor;
    PSCONST psenv=0.2,0.2,0.8,1.0;
    VECTOR LIGHTPOS;
    VECTOR MULTI;
    CONST med=0.5,0.5,0.5,0.0;
    CONST one=1.0,1.0,1.0,1.0;
    CONST value_zero=0.0,0.0,0.0,0.0;
    CONST value_one=1.0,1.0,1.0,0.0;
    PSCONST psone=1.0,1.0,1.0,1.0;
    MATRIX REF;
    VECTOR VSParams;
    PSVECTOR PSParams;
[TECHNIQUE]
    Model3
[PASS0]
    [POSITION]
        p0 = iPos *4 PALETTE[iWIndices.x];
        p1 = iPos *4 PALETTE[iWIndices.y];
        p2 = iPos *4 PALETTE[iWIndices.z];
        p3 = iPos *4 PALETTE[iWIndices.w];
        p = p0 * iWeights.x + p1 * iWeights.y + p2 * iWeights.z + p3 * iWeights.w;
        q = p *4 REFLEC;
        oPos = q *4 VIEWPROJ;
    [DIFFUSE]
        p0 = iPos *4 PALETTE[iWIndices.x];
        p1 = iPos *4 PALETTE[iWIndices.y];
        p2 = iPos *4 PALETTE[iWIndices.z];
        p3 = iPos *4 PALETTE[iWIndices.w];
        p = p0 * iWeights.x + p1 * iWeights.y + p2 * iWeights.z + p3 * iWeights.w;
        n0 = iNorm *3 PALETTE[iWIndices.x];
        n1 = iNorm *3 PALETTE[iWIndices.y];
        n2 = iNorm *3 PALETTE[iWIndices.z];
        n3 = iNorm *3 PALETTE[iWIndices.w];
        n = n0 * iWeights.x + n1 * iWeights.y + n2 * iWeights.z + n3 * iWeights.w;
        n = value_zero - n;
        n.w = 0.0;
        n = normalize(n);
        l = Light - p;
        l.w = 0.0;
        ln = normalize(l);
        w = RelativeToNormal(ln,n);
        w = w * 0.5;
        oDiffuse = w + med;
    [SPECULAR]
        p0 = iPos *4 PALETTE[iWIndices.x];
        p1 = iPos *4 PALETTE[iWIndices.y];
        p2 = iPos *4 PALETTE[iWIndices.z];
        p3 = iPos *4 PALETTE[iWIndices.w];
        p = p0 * iWeights.x + p1 * iWeights.y + p2 * iWeights.z + p3 * iWeights.w;
        n0 = iNorm *3 PALETTE[iWIndices.x];
        n1 = iNorm *3 PALETTE[iWIndices.y];
        n2 = iNorm *3 PALETTE[iWIndices.z];
        n3 = iNorm *3 PALETTE[iWIndices.w];
        n = n0 * iWeights.x + n1 * iWeights.y + n2 * iWeights.z + n3 * iWeights.w;
        n = value_zero - n;
        n.w = 0.0;
        n = normalize(n);
        l = Light - p;
        l.w = 0.0;
        a.w = norm(l.xyz);
        a.x = Attenuation.x / a.w;
        a = CompleteFallOffRange(Range,a.x);
        ln = normalize(l);
        k.x = dot(n.xyz,ln.xyz);
        k.x = k.x * a.x;
        k.x = clamp(k.x,0.0,1.0);
        c = Color * k.xxxx;
        oSpecular = c;
    [MAPPING0]
        u.xy = iTexture0.xy;
        u.z = MULTI.y;
        u.w = 0.0;
        oTexture0 = u;
    [MAPPING1]
        p0 = iPos *4 PALETTE[iWIndices.x];
        p1 = iPos *4 PALETTE[iWIndices.y];
        p2 = iPos *4 PALETTE[iWIndices.z];
        p3 = iPos *4 PALETTE[iWIndices.w];
        p = p0 * iWeights.x + p1 * iWeights.y + p2 * iWeights.z + p3 * iWeights.w;
        n0 = iNorm *3 PALETTE[iWIndices.x];
        n1 = iNorm *3 PALETTE[iWIndices.y];
        n2 = iNorm *3 PALETTE[iWIndices.z];
        n3 = iNorm *3 PALETTE[iWIndices.w];
        n = n0 * iWeights.x + n1 * iWeights.y + n2 * iWeights.z + n3 * iWeights.w;
        n = value_zero - n;
        n.w = 0.0;
        n = normalize(n);
        e = p - Camera;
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
        p0 = iPos *4 PALETTE[iWIndices.x];
        p1 = iPos *4 PALETTE[iWIndices.y];
        p2 = iPos *4 PALETTE[iWIndices.z];
        p3 = iPos *4 PALETTE[iWIndices.w];
        p = p0 * iWeights.x + p1 * iWeights.y + p2 * iWeights.z + p3 * iWeights.w;
        oTexture2 = p *4 REF;
    [SHADER]
        t = sample(0,frac(Tex0.xy));
        b = samplehalf(1,Tex0.xy);
        w = HalfScaleNorm(Diffuse);
        lc = Specular;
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
        lc = lc * st.xxxx;
        k.x = dot(b.xyz,w.xyz);
        k.x = k.x + 1.0;
        o = t * lc;
        o = o * k.xxxx;
        eo.xy = b.xy * psenv.xy;
        eo.xy = Tex1.xy + eo.xy;
        ev = sample(3,eo.xy);
        ev = ev * lc;
        ev = ev * Factor.xxxx;
        o = o + ev;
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
    TEXTURE[3] Env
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
    Blend True
    SrcBlend One
    DstBlend One
    ZBufferWrite False
    AlphaTest True
    AlphaRef 0x0F
    AlphaFunc Greater
[END]
