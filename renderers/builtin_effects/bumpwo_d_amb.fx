// World objects under the daylight with the ambient term, tangent frame from N and up:
// output = min(Tex x Color x clamp(2 dot(bump, light vector), 0, 1) + Tex x Ambient, 1);
// alpha reference from the render state (VAR).
[VERTEXFORMAT]
    XYZ NORMAL TEX0
[DEFINES]
    TEXTURE Tex;
    TEXTURE Bump;
    MATRIX WORLD;
    MATRIX VIEWPROJ;
    MATRIX REFLEC;
    VECTOR LightDir;
    PSVECTOR Color;
    PSVECTOR Ambient;
    CONST up=0.0,-1.0,0.0;
    CONST med=0.5,0.5,0.5,0.0;
    PSCONST one=1.0,1.0,1.0,1.0;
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
        n.w = 0.0;
        tu = up ^ n;
        tu.w = 0.0;
        tu = normalize(tu);
        tb = n ^ tu;
        tb.w = 0.0;
        l = LightDir;
        l.w = 0.0;
        l = normalize(l);
        w.x = dot(l.xyz,tu.xyz);
        w.y = dot(l.xyz,tb.xyz);
        w.z = dot(l.xyz,n.xyz);
        w.w = 0.0;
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
        a = t * Ambient;
        o = o + a;
        o = min(o,one);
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
    ZBufferWrite True
    AlphaTest True
    AlphaRef VAR
    AlphaFunc Greater
[END]
