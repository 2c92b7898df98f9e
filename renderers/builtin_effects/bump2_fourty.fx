// Skinned objects with an environment reflection (normal negated) lit at the vertex by a point light
// shadowed by four maps (hard): light = Color x clamp(N.L x attenuation, 0, 1);
// output = Tex x light x (1 + dot(bump, light vector)) + Factor.x x Env x light, added (ONE/ONE).
[VERTEXFORMAT]
    XYZ NORMAL BLEND TEX0
[DEFINES]
    TEXTURE Tex;
    TEXTURE Bump;
    TEXTURE Shd1;
    TEXTURE Shd2;
    TEXTURE Shd3;
    TEXTURE Shd4;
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
        oTexture0.xy = iTexture0.xy;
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
        oTexture2 = p *4 REF1;
    [MAPPING3]
        p0 = iPos *4 PALETTE[iWIndices.x];
        p1 = iPos *4 PALETTE[iWIndices.y];
        p2 = iPos *4 PALETTE[iWIndices.z];
        p3 = iPos *4 PALETTE[iWIndices.w];
        p = p0 * iWeights.x + p1 * iWeights.y + p2 * iWeights.z + p3 * iWeights.w;
        oTexture3 = p *4 REF2;
    [MAPPING4]
        p0 = iPos *4 PALETTE[iWIndices.x];
        p1 = iPos *4 PALETTE[iWIndices.y];
        p2 = iPos *4 PALETTE[iWIndices.z];
        p3 = iPos *4 PALETTE[iWIndices.w];
        p = p0 * iWeights.x + p1 * iWeights.y + p2 * iWeights.z + p3 * iWeights.w;
        oTexture4 = p *4 REF3;
    [MAPPING5]
        p0 = iPos *4 PALETTE[iWIndices.x];
        p1 = iPos *4 PALETTE[iWIndices.y];
        p2 = iPos *4 PALETTE[iWIndices.z];
        p3 = iPos *4 PALETTE[iWIndices.w];
        p = p0 * iWeights.x + p1 * iWeights.y + p2 * iWeights.z + p3 * iWeights.w;
        oTexture5 = p *4 REF4;
    [SHADER]
        t = sample(0,frac(Tex0.xy));
        b = samplehalf(1,Tex0.xy);
        w = HalfScaleNorm(Diffuse);
        lc = Specular;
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
        k.x = dot(b.xyz,w.xyz);
        k.x = k.x + 1.0;
        o = t * lc;
        o = o * k.xxxx;
        eo.xy = b.xy * psenv.xy;
        eo.xy = Tex1.xy + eo.xy;
        ev = sample(6,eo.xy);
        ev = ev * lc;
        ev = ev * Factor.xxxx;
        o = o + ev;
        o.w = t.w;
        Out = o;
[RENDER_STATE]
    TEXTURE[0] Tex
    TEXTURE[1] Bump
    TEXTURE[2] Shd1
    TEXTURE[3] Shd2
    TEXTURE[4] Shd3
    TEXTURE[5] Shd4
    TEXTURE[6] Env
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
    Blend True
    SrcBlend One
    DstBlend One
    ZBufferWrite False
    AlphaTest True
    AlphaRef 0x0F
    AlphaFunc Greater
[END]
