// Bump mapping with displacement: the coordinates shift along the eye direction in the tangent
// frame by the displace alpha, the horizon texture darkens what it hides, a specular lift by t squared.
[VERTEXFORMAT]
    XYZ NORMAL DIFFUSE TEX0 TEX1 TEX2 TEX3
[DEFINES]
    TEXTURE tex;
    TEXTURE lightmap;
    TEXTURE vectors;
    TEXTURE displace;
    TEXTURE bump;
    TEXTURE horizon;
    MATRIX WORLD;
    MATRIX VIEWPROJ;
    VECTOR Eye;
    VECTOR vecLight1;
    VECTOR vecLight2;
    VECTOR vecLight3;
    VECTOR vecVar1;
    VECTOR vecVar2;
    VECTOR vecVar3;
    CONST one=1.0,1.0,1.0,1.0;
    CONST up=0.0,-1.0,0.0,0.0;
    CONST up2=0.0,0.0,-1.0,0.0;
    PSCONST c0=0.04,0.04,0.04,0.04;
    PSCONST c1=0.5,0.5,0.5,0.5;
    PSCONST cc1=0.5,0.5,0.5,0.5;
    PSCONST cc2=0.0,0.0,0.0,0.0;
    PSCONST cc3=1.0,1.0,1.0,1.0;
[TECHNIQUE]
[PASS0]
    [POSITION]
        p = iPos *4 WORLD;
        oPos = p *4 VIEWPROJ;
    [DIFFUSE]
        p = iPos *4 WORLD;
        g = one;
        g = g - vecVar1 * inv(vecLight1 - p);
        g = g - vecVar2 * inv(vecLight2 - p);
        g = g - vecVar3 * inv(vecLight3 - p);
        oDiffuse = g;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [MAPPING1]
        oTexture1.xy = iTexture1.xy;
    [MAPPING2]
        oTexture2.xy = iTexture2.xy;
    [MAPPING3]
        p = iPos *4 WORLD;
        n = iNorm *3 WORLD;
        t1.x = -n.z;
        t1.y = 0.0;
        t1.z = n.x;
        ay.x = abs(n.y);
        if (ay.x > 0.975) { t1.x = n.y; t1.y = -n.x; t1.z = 0.0; }
        t1.w = 0.0;
        t2 = n^t1;
        e.xyz = Eye.xyz - p.xyz;
        v.x = (e.xyz|t1.xyz) * iTexture3.x;
        v.y = (e.xyz|t2.xyz) * iTexture3.y;
        v.z = (e.xyz|n.xyz);
        v.w = 0.0;
        oTexture3 = v;
    [MAPPING4]
        oTexture4.xy = iTexture3.xy;
        oTexture4.z = 0.0;
        oTexture4.w = 0.0;
    [SHADER]
        a = sample(3,Tex0.xy);
        ea = bx2(a);
        h = c0.x * ea.w;
        s.x = Tex0.x + h * Tex3.x;
        s.y = Tex0.y - h * Tex3.y;
        s.xy = frac(s.xy);
        base = sample(0,s.xy);
        light = sample(1,Tex1.xy);
        col = base * light * Diffuse;
        b = sample(4,s.xy);
        dir = sample(2,Tex2.xy);
        nb = bx2(b);
        nd = bx2(dir);
        k = nb.xyz|nd.xyz;
        kk = k.xxxx + k.xxxx;
        col.xyz = col.xyz * kk.xyz;
        col.w = (1.0 - col.w) * k;
        q.xyz = nb.xyz - c1.xyz * nd.xyz;
        t = saturate(Tex4.xyz|q.xyz);
        tt = t * t;
        col.xyz = col.xyz + col.xyz * tt.xyz;
        vv = sample(2,Tex1.xy);
        ev = bx2(vv);
        hv.x = ev.x;
        hv.y = ev.y;
        hv.z = -ev.x;
        hv.w = -ev.y;
        hz = sample(5,s.xy);
        hv = hv - hz;
        m = compare(hv, cc3, cc2);
        sh = dot4(cc1, m);
        col.xyz = mix(col.xyz, cc2.xyz, sh.xyz);
        Out = col;
[RENDER_STATE]
    TEXTURE[0] tex
    TEXTURE[1] lightmap
    TEXTURE[2] vectors
    TEXTURE[3] displace
    TEXTURE[4] bump
    TEXTURE[5] horizon
    TextureCoordinate[0] TexCoo0
    TextureCoordinate[1] TexCoo1
    TextureCoordinate[2] TexCoo2
    TextureCoordinate[3] TexCoo3
    Mip[0] Linear
    Mip[1] Point
    Mip[2] Point
    Mip[3] Linear
    Blend False
[END]
