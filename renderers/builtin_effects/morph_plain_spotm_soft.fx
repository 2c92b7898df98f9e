// Morph-animated objects (plain kind, normal negated) lit by a spot light whose colour is the
// projected texture Spot, shadowed by one map, soft:
// output = Tex x light x (1 + dot(bump, light vector)), added (ONE/ONE).
[VERTEXFORMAT]
    MORPH
[DEFINES]
    TEXTURE Tex;
    TEXTURE Bump;
    TEXTURE Shd;
    TEXTURE Spot;
    MATRIX WORLD;
    VECTOR Interpolant;
    MATRIX VIEWPROJ;
    MATRIX REFLEC;
    VECTOR Light;
    VECTOR Attenuation;
    VECTOR Range;
    PSVECTOR Color;
    PSVECTOR Radius;
    PSCONST psmed=0.5,0.5,0.5,0.0;
    VECTOR LIGHTPOS;
    VECTOR MULTI;
    CONST med=0.5,0.5,0.5,0.0;
    CONST one=1.0,1.0,1.0,1.0;
    CONST value_zero=0.0,0.0,0.0,0.0;
    CONST value_one=1.0,1.0,1.0,0.0;
    PSCONST psone=1.0,1.0,1.0,1.0;
    MATRIX REF;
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
        n = value_zero - n;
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
        p = interpolate(iPos,iPos2,Interpolant,WORLD);
        oTexture2 = p *4 REF;
    [SHADER]
        t = sample(0,frac(Tex0.xy));
        b = samplehalf(1,Tex0.xy);
        w = HalfScaleNorm(Diffuse);
        c = Tex2;
        c.xyz = c.xyz / c.w;
        s2 = c;
        s2.xy = ScaleToSecondary(c.xy);
        su.xy = c.xy * Radius.xy;
        su.xy = su.xy + psmed.xy;
        sp = sample(3,su.xy);
        bf.x = 1.0;
        bf.x = BoundsViewAffect(s2);
        lc = sp * Color;
        lc = lc * bf.xxxx;
        hb.x = Tex1.z * Tex1.z;
        hb.x = hb.x * 80.0;
        hf.x = FALLOFF.x * 21.0;
        hb.x = hb.x + hf.x;
        st.x = soft2(s2,Tex1.z,hb.x);
        lc = lc * st.xxxx;
        k.x = dot(b.xyz,w.xyz);
        k.x = k.x + 1.0;
        o = t * lc;
        o = o * k.xxxx;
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
            e.x = m.x * 0.004;
            r.x = diag2(p,z,e.x);
            r.x = r.x * 2.0;
            s.x = s.x + r.x;
            s.x = s.x * 0.0769231;
            s.x = 1.0 - s.x;
            s.x;
        };
[RENDER_STATE]
    TEXTURE[0] Tex
    TEXTURE[1] Bump
    TEXTURE[2] Shd
    TEXTURE[3] Spot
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
