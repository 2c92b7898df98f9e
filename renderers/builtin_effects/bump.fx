// Two point lights at the vertex: vertex colour = Ambient + the sum over both lights of
// Color x clamp(N.L x Attenuation.x / distance, 0, 1); the tangent-space light vectors (frame from
// N and up) go out packed as 0.5 + 0.5 w. Pixel: Tex x colour x (1 + dotbx2 of the bump with
// the second light vector and with the first).
[VERTEXFORMAT]
    XYZ NORMAL TEX0
[DEFINES]
    TEXTURE Tex;
    TEXTURE Bump;
    MATRIX WORLD;
    MATRIX VIEWPROJ;
    VECTOR Ambient;
    VECTOR Camera;
    VECTOR Specular;
    VECTOR Light;
    VECTOR Color;
    VECTOR Attenuation;
    VECTOR Light2;
    VECTOR Color2;
    VECTOR Attenuation2;
    CONST up=0.0,-1.0,0.0;
    CONST med=0.5,0.5,0.5,0.0;
    CONST value_zero=0.0,0.0,0.0,0.0;
    VECTOR VSParams;
    PSVECTOR PSParams;
[TECHNIQUE]
    Model3
[PASS0]
    [POSITION]
        p = iPos *4 WORLD;
        oPos = p *4 VIEWPROJ;
    [DIFFUSE]
        p = iPos *4 WORLD;
        n = iNorm *3 WORLD;
        c = Ambient;
        l = Light - p;
        l.w = 0.0;
        a.x = norm(l.xyz);
        a.x = Attenuation.x / a.x;
        l = normalize(l);
        k.x = dot(n.xyz,l.xyz);
        k.x = k.x * a.x;
        k.x = clamp(k.x,0.0,1.0);
        c = c + Color * k.xxxx;
        l = Light2 - p;
        l.w = 0.0;
        a.x = norm(l.xyz);
        a.x = Attenuation2.x / a.x;
        l = normalize(l);
        k.x = dot(n.xyz,l.xyz);
        k.x = k.x * a.x;
        k.x = clamp(k.x,0.0,1.0);
        c = c + Color2 * k.xxxx;
        oDiffuse = c;
    [SPECULAR]
        p = iPos *4 WORLD;
        n = iNorm *3 WORLD;
        tu = up ^ n;
        tu.w = 0.0;
        tu = normalize(tu);
        tb = n ^ tu;
        tb.w = 0.0;
        l = Light - p;
        l.w = 0.0;
        l = normalize(l);
        w.x = dot(l.xyz,tu.xyz);
        w.y = dot(l.xyz,tb.xyz);
        w.z = dot(l.xyz,n.xyz);
        w.w = 0.0;
        w = w * 0.5;
        oSpecular = w + med;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [MAPPING1]
        p = iPos *4 WORLD;
        n = iNorm *3 WORLD;
        tu = up ^ n;
        tu.w = 0.0;
        tu = normalize(tu);
        tb = n ^ tu;
        tb.w = 0.0;
        l = Light2 - p;
        l.w = 0.0;
        l = normalize(l);
        w.x = dot(l.xyz,tu.xyz);
        w.y = dot(l.xyz,tb.xyz);
        w.z = dot(l.xyz,n.xyz);
        w.w = 0.0;
        w = w * 0.5;
        oTexture1 = w + med;
    [SHADER]
        t = sample(0,Tex0.xy);
        b = sample(1,Tex0.xy);
        k = dotbx2(b,Tex1);
        h = dotbx2(b,Specular);
        k = k + h;
        c = t * Diffuse;
        o = c * k;
        o = c + o;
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
    ZBuffer True
    AlphaTest True
    AlphaRef 0x0F
    AlphaFunc Greater
[END]
