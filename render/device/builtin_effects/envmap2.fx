// Environment map by the reflected view direction in set 1, the object texture in set 0
// (discarded below alpha 0.0313); colour = texture + environment x light of two lights, at least AMBIENT.
[VERTEXFORMAT]
    XYZ NORMAL TEX0
[DEFINES]
    TEXTURE Tex;
    TEXTURE Env;
    MATRIX WORLD;
    MATRIX VIEWPROJ;
    MATRIX MATLIGHT;
    VECTOR CAMERA;
    VECTOR VECLIGHT;
    VECTOR FactorMap;
    CONST zero=0.0,0.0,0.0,0.0;
    VECTOR VECLIGHT2;
    VECTOR AMBIENT;
    CONST one=1.0,1.0,1.0,1.0;
[TECHNIQUE]
[PASS0]
    [POSITION]
        p = iPos *4 WORLD;
        n = iNorm *3 WORLD;
        oPos = p *4 VIEWPROJ;
    [DIFFUSE]
        p = iPos *4 WORLD;
        n = iNorm *3 WORLD;
        nn = -n;
        nn.w = 0.0;
        k = nn.xyz|VECLIGHT.xyz;
        k2 = nn.xyz|VECLIGHT2.xyz;
        c = k.xxxx + k2.xxxx;
        c = min(c, one);
        c = max(c, AMBIENT);
        c.w = 1.0;
        oDiffuse = c;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [MAPPING1]
        p = iPos *4 WORLD;
        n = iNorm *3 WORLD;
        nn = -n;
        nn.w = 0.0;
        e = p - CAMERA;
        e.w = 0.0;
        e = normalize(e);
        v = e + nn*2.0;
        v.w = 0.0;
        v = normalize(v);
        v = -v;
        m = v.xyz *3 MATLIGHT;
        oTexture1.x = 0.5 + m.x*0.5;
        oTexture1.y = 0.5 + FactorMap.y*m.y*0.5;
    [SHADER]
        t = sample(0,Tex0.xy);
        if (t.w < 0.0313) discard;
        r = sample(1,Tex1.xy);
        o.xyz = r.xyz * Diffuse.xyz + t.xyz;
        o.w = t.w;
        Out = o;
[RENDER_STATE]
    TEXTURE[0] Tex
    TEXTURE[1] Env
    TextureCoordinate[0] TexCoo0
    TextureCoordinate[1] TexCoo1
[END]
