// World objects lit by a spot light whose colour is the projected texture Spot, no shadow:
// output = min(Tex x Spot light x max(dot(bump, light vector), 0), 1), added.
[VERTEXFORMAT]
    XYZ NORMAL TEX0
[DEFINES]
    TEXTURE Tex;
    TEXTURE Bump;
    TEXTURE Spot;
    MATRIX WORLD;
    MATRIX VIEWPROJ;
    MATRIX REFLEC;
    VECTOR Light;
    VECTOR Attenuation;
    PSVECTOR Range;
    PSVECTOR Color;
    PSVECTOR Radius;
    CONST med=0.5,0.5,0.5,0.0;
    CONST value_zero=0.0,0.0,0.0,0.0;
    PSCONST one=1.0,1.0,1.0,1.0;
    PSCONST psmed=0.5,0.5,0.5,0.0;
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
        l = Light - p;
        l.w = 0.0;
        ln = normalize(l);
        w = RelativeToNormal(ln,n);
        w = w * 0.5;
        oDiffuse = w + med;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [MAPPING1]
        p = iPos *4 WORLD;
        d = Light - p;
        d.w = 0.0;
        e.x = norm(d.xyz);
        e.y = Attenuation.x;
        e.z = 0.0;
        e.w = 0.0;
        oTexture1 = e;
    [MAPPING2]
        p = iPos *4 WORLD;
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
        sp = sample(2,su.xy);
        bf.x = 1.0;
        bf.x = BoundsViewAffect(s2);
        lc = sp * Color;
        lc = lc * bf.xxxx;
        k.x = dot(b.xyz,w.xyz);
        k.x = max(k.x,0.0);
        o = t * lc;
        o = o * k.xxxx;
        o = min(o,one);
        o.w = t.w;
        Out = o;
[RENDER_STATE]
    TEXTURE[0] Tex
    TEXTURE[1] Bump
    TEXTURE[2] Spot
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
