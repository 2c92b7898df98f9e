// World objects (morph-animated) lit by a point light shadowed by four maps, soft:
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
        hb.x = Tex1.z * Tex1.z;
        hb.x = hb.x * 80.0;
        hf.x = FALLOFF.x * 21.0;
        hb.x = hb.x + hf.x;
        sc1 = ProcessShadowCoord(Tex2);
        t1.x = soft2(sc1,Tex1.z,hb.x);
        sc2 = ProcessShadowCoord(Tex3);
        t2.x = soft3(sc2,Tex1.z,hb.x);
        sc3 = ProcessShadowCoord(Tex4);
        t3.x = soft4(sc3,Tex1.z,hb.x);
        sc4 = ProcessShadowCoord(Tex5);
        t4.x = soft5(sc4,Tex1.z,hb.x);
        st.x = t1.x * t2.x;
        st.x = st.x * t3.x;
        st.x = st.x * t4.x;
        if (st.x < 0.01) { discard; }
        a.x = Tex1.y / Tex1.x;
        a = CompleteFallOffRangeValue(Tex1.x,Range,a.x);
        k.x = dot(b.xyz,w.xyz);
        k.x = k.x * a.x;
        k.x = k.x * 2.0;
        k.x = max(k.x,0.0);
        k.x = k.x * st.x;
        o = t * Color;
        o = o * k.xxxx;
        o = min(o,one);
        o.w = t.w;
        Out = o;
    [PSFUNCTIONS]
        float occ2(vec4 q, float z)
        {
            v = sample(2,q.xy);
            D = RGBToValue(v);
            o.x = sge(z,D.x);
            o.x = BoundsViewAffect(q);
            o.x;
        };
        float diag2(vec4 p, float z, float e)
        {
            q = p;
            q.x = p.x + e;
            q.y = p.y + e;
            s.x = occ2(q,z);
            q.y = p.y - e;
            s.y = occ2(q,z);
            q.x = p.x - e;
            s.z = occ2(q,z);
            q.y = p.y + e;
            s.w = occ2(q,z);
            s.x = s.x + s.y + s.z + s.w;
            s.x;
        };
        float soft2(vec4 p, float z, float h)
        {
            v = sample(2,p.xy);
            D = RGBToValue(v);
            g.x = z - D.x;
            g.x = g.x * 100.0;
            if (g.x < 0.0) { g.x = 1.0; }
            m.x = h * g.x;
            c.x = occ2(p,z);
            e.x = m.x * 0.001;
            r.x = diag2(p,z,e.x);
            s.x = c.x + r.x;
            e.x = m.x * 0.0045;
            r.x = diag2(p,z,e.x);
            r.x = r.x * 2.0;
            s.x = s.x + r.x;
            s.x = s.x * 0.0769231;
            s.x = 1.0 - s.x;
            s.x;
        };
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
