// Morph-animated objects (empty kind) lit by a spot light whose colour is the projected texture Spot,
// no shadow:
// output = Tex x light x (1 + dot(bump, light vector)), added (ONE/ONE).
[VERTEXFORMAT]
    MORPH
[DEFINES]
    TEXTURE Tex;
    TEXTURE Bump;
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
        sp = sample(2,su.xy);
        bf.x = 1.0;
        bf.x = BoundsViewAffect(s2);
        lc = sp * Color;
        lc = lc * bf.xxxx;
        k.x = dot(b.xyz,w.xyz);
        k.x = k.x + 1.0;
        o = t * lc;
        o = o * k.xxxx;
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
    ZBufferWrite False
    AlphaTest True
    AlphaRef 0x0F
    AlphaFunc Greater
[END]
