// Environment-mapped objects (morph-animated) under the daylight (VECLIGHT), four shadow maps (soft):
// colour = Color x max(N.VECLIGHT, 0) x the four soft terms;
// output = (Tex + Env) x colour, Env offset by 0.2 x bump; opaque.
[VERTEXFORMAT]
    MORPH
[DEFINES]
    TEXTURE Tex;
    TEXTURE Env;
    TEXTURE Bump;
    TEXTURE Shd1;
    TEXTURE Shd2;
    TEXTURE Shd3;
    TEXTURE Shd4;
    MATRIX WORLD;
    VECTOR Interpolant;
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
    PSVECTOR FALLOFF;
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
        oDiffuse = one;
    [MAPPING0]
        p = interpolate(iPos,iPos2,Interpolant,WORLD);
        n = normal_interpolate(iNorm,iNorm2,Interpolant,WORLD);
        l = VECLIGHT;
        l.w = 0.0;
        k.x = dot(n.xyz,l.xyz);
        k.x = max(k.x,0.0);
        u.xy = iTexture0.xy;
        u.z = k.x;
        u.w = 0.0;
        oTexture0 = u;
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
        b = samplehalf(2,Tex0.xy);
        eo.xy = b.xy * pss.xy;
        eo.xy = Tex1.xy + eo.xy;
        ev = sample(1,eo.xy);
        c = t + ev;
        hb.x = Tex1.z * Tex1.z;
        hb.x = hb.x * 80.0;
        hf.x = FALLOFF.x * 21.0;
        hb.x = hb.x + hf.x;
        sc1 = ProcessShadowCoord(Tex2);
        t1.x = soft3(sc1,Tex1.z,hb.x);
        sc2 = ProcessShadowCoord(Tex3);
        t2.x = soft4(sc2,Tex1.z,hb.x);
        sc3 = ProcessShadowCoord(Tex4);
        t3.x = soft5(sc3,Tex1.z,hb.x);
        sc4 = ProcessShadowCoord(Tex5);
        t4.x = soft6(sc4,Tex1.z,hb.x);
        st.x = t1.x * t2.x;
        st.x = st.x * t3.x;
        st.x = st.x * t4.x;
        if (st.x < 0.01) { discard; }
        lc = Color * Tex0.zzzz;
        lc = lc * st.xxxx;
        o = c * lc;
        o.w = t.w;
        Out = o;
    [PSFUNCTIONS]
        float occ3(vec4 q, float z)
        {
            v = sample(3,q.xy);
            D = RGBToValue(v);
            o.x = sge(z,D.x);
            o.x = BoundsViewAffect(q);
            o.x;
        };
        float diag3(vec4 p, float z, float e)
        {
            q = p;
            q.x = p.x + e;
            q.y = p.y + e;
            s.x = occ3(q,z);
            q.y = p.y - e;
            s.y = occ3(q,z);
            q.x = p.x - e;
            s.z = occ3(q,z);
            q.y = p.y + e;
            s.w = occ3(q,z);
            s.x = s.x + s.y + s.z + s.w;
            s.x;
        };
        float soft3(vec4 p, float z, float h)
        {
            v = sample(3,p.xy);
            D = RGBToValue(v);
            g.x = z - D.x;
            g.x = g.x * 100.0;
            if (g.x < 0.0) { g.x = 1.0; }
            m.x = h * g.x;
            c.x = occ3(p,z);
            e.x = m.x * 0.001;
            r.x = diag3(p,z,e.x);
            s.x = c.x + r.x;
            e.x = m.x * 0.0045;
            r.x = diag3(p,z,e.x);
            r.x = r.x * 2.0;
            s.x = s.x + r.x;
            s.x = s.x * 0.0769231;
            s.x = 1.0 - s.x;
            s.x;
        };
        float occ4(vec4 q, float z)
        {
            v = sample(4,q.xy);
            D = RGBToValue(v);
            o.x = sge(z,D.x);
            o.x = BoundsViewAffect(q);
            o.x;
        };
        float diag4(vec4 p, float z, float e)
        {
            q = p;
            q.x = p.x + e;
            q.y = p.y + e;
            s.x = occ4(q,z);
            q.y = p.y - e;
            s.y = occ4(q,z);
            q.x = p.x - e;
            s.z = occ4(q,z);
            q.y = p.y + e;
            s.w = occ4(q,z);
            s.x = s.x + s.y + s.z + s.w;
            s.x;
        };
        float soft4(vec4 p, float z, float h)
        {
            v = sample(4,p.xy);
            D = RGBToValue(v);
            g.x = z - D.x;
            g.x = g.x * 100.0;
            if (g.x < 0.0) { g.x = 1.0; }
            m.x = h * g.x;
            c.x = occ4(p,z);
            e.x = m.x * 0.001;
            r.x = diag4(p,z,e.x);
            s.x = c.x + r.x;
            e.x = m.x * 0.0045;
            r.x = diag4(p,z,e.x);
            r.x = r.x * 2.0;
            s.x = s.x + r.x;
            s.x = s.x * 0.0769231;
            s.x = 1.0 - s.x;
            s.x;
        };
        float occ5(vec4 q, float z)
        {
            v = sample(5,q.xy);
            D = RGBToValue(v);
            o.x = sge(z,D.x);
            o.x = BoundsViewAffect(q);
            o.x;
        };
        float diag5(vec4 p, float z, float e)
        {
            q = p;
            q.x = p.x + e;
            q.y = p.y + e;
            s.x = occ5(q,z);
            q.y = p.y - e;
            s.y = occ5(q,z);
            q.x = p.x - e;
            s.z = occ5(q,z);
            q.y = p.y + e;
            s.w = occ5(q,z);
            s.x = s.x + s.y + s.z + s.w;
            s.x;
        };
        float soft5(vec4 p, float z, float h)
        {
            v = sample(5,p.xy);
            D = RGBToValue(v);
            g.x = z - D.x;
            g.x = g.x * 100.0;
            if (g.x < 0.0) { g.x = 1.0; }
            m.x = h * g.x;
            c.x = occ5(p,z);
            e.x = m.x * 0.001;
            r.x = diag5(p,z,e.x);
            s.x = c.x + r.x;
            e.x = m.x * 0.0045;
            r.x = diag5(p,z,e.x);
            r.x = r.x * 2.0;
            s.x = s.x + r.x;
            s.x = s.x * 0.0769231;
            s.x = 1.0 - s.x;
            s.x;
        };
        float occ6(vec4 q, float z)
        {
            v = sample(6,q.xy);
            D = RGBToValue(v);
            o.x = sge(z,D.x);
            o.x = BoundsViewAffect(q);
            o.x;
        };
        float diag6(vec4 p, float z, float e)
        {
            q = p;
            q.x = p.x + e;
            q.y = p.y + e;
            s.x = occ6(q,z);
            q.y = p.y - e;
            s.y = occ6(q,z);
            q.x = p.x - e;
            s.z = occ6(q,z);
            q.y = p.y + e;
            s.w = occ6(q,z);
            s.x = s.x + s.y + s.z + s.w;
            s.x;
        };
        float soft6(vec4 p, float z, float h)
        {
            v = sample(6,p.xy);
            D = RGBToValue(v);
            g.x = z - D.x;
            g.x = g.x * 100.0;
            if (g.x < 0.0) { g.x = 1.0; }
            m.x = h * g.x;
            c.x = occ6(p,z);
            e.x = m.x * 0.001;
            r.x = diag6(p,z,e.x);
            s.x = c.x + r.x;
            e.x = m.x * 0.0045;
            r.x = diag6(p,z,e.x);
            r.x = r.x * 2.0;
            s.x = s.x + r.x;
            s.x = s.x * 0.0769231;
            s.x = 1.0 - s.x;
            s.x;
        };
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
