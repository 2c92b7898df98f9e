// World objects (morph-animated) under the daylight (LightDir):
// output = Tex x Color x clamp(2 dot(bump, light vector), 0, 1), added (ONE/ONE).
[VERTEXFORMAT]
    MORPH
[DEFINES]
    TEXTURE Tex;
    TEXTURE Bump;
    MATRIX WORLD;
    VECTOR Interpolant;
    MATRIX VIEWPROJ;
    MATRIX REFLEC;
    VECTOR LightDir;
    PSVECTOR Color;
    CONST med=0.5,0.5,0.5,0.0;
    PSCONST one=1.0,1.0,1.0,1.0;
    PSCONST value_one=1.0,1.0,1.0,0.0;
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
        l = LightDir;
        l.w = 0.0;
        ln = normalize(l);
        w = RelativeToNormal(ln,n);
        w = w * 0.5;
        oDiffuse = w + med;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [SHADER]
        t = sample(0,frac(Tex0.xy));
        b = samplehalf(1,Tex0.xy);
        w = HalfScaleNorm(Diffuse);
        k.x = dot(b.xyz,w.xyz);
        k.x = k.x * 2.0;
        k.x = clamp(k.x,0.0,1.0);
        o = t * Color;
        o = o * k.xxxx;
        o.w = t.w;
        Out = o;
[RENDER_STATE]
    TEXTURE[0] Tex
    TEXTURE[1] Bump
    Mip[0] Linear
    Mag[0] Linear
    Min[0] Linear
    Mip[1] Linear
    Mag[1] Linear
    Min[1] Linear
    TextureCoordinate[0] TexCoo0
    Blend True
    SrcBlend One
    DstBlend One
    AlphaTest True
    AlphaRef 0x0F
    AlphaFunc Greater
[END]
