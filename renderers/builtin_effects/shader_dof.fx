// Depth of field: a full-screen blur of Tex. From the centre sample, while PARAMS.z > 0 the ring
// distance grows by PARAMS.y and PARAMS.z falls by PARAMS.w, and the eight samples of the ring are
// added; colour = sum x PARAMS.w x 0.125, alpha that of the centre sample. The loop stops after
// 64 rings, so a PARAMS.w of 0 or below cannot hold the pixel stage forever.
[VERTEXFORMAT]
    XYZ DIFFUSE TEX0
[DEFINES]
    TEXTURE Tex;
    MATRIX PROJ;
    PSVECTOR PARAMS;
    VECTOR ALPHA;
    PSCONST dofscale=0.125,0.125,0.125,0.125;
[TECHNIQUE]
    Model3
[PASS0]
    [POSITION]
        oPos = iPos *4 PROJ;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [SHADER]
        c = sample(0,Tex0.xy);
        v = PARAMS;
        s = c;
        k.x = 0.0;
        while (v.z > 0.0);
            v.x = v.x + v.y;
            v.z = v.z - v.w;
            r = ring(Tex0.xy,v.x);
            s = s + r;
            k.x = k.x + 1.0;
            if (k.x > 63.0) { break; }
        endwhile;
        o = s * PARAMS.wwww;
        o = o * dofscale;
        o.w = c.w;
        Out = o;
    [PSFUNCTIONS]
        vec4 ring(vec2 uv, float e)
        {
            q.xy = uv;
            q.x = uv.x + e;
            a = sample(0,q.xy);
            q.x = uv.x - e;
            b = sample(0,q.xy);
            a = a + b;
            q.x = uv.x;
            q.y = uv.y + e;
            b = sample(0,q.xy);
            a = a + b;
            q.y = uv.y - e;
            b = sample(0,q.xy);
            a = a + b;
            f.x = e * 0.7;
            q.x = uv.x + f.x;
            q.y = uv.y + f.x;
            b = sample(0,q.xy);
            a = a + b;
            q.x = uv.x - f.x;
            b = sample(0,q.xy);
            a = a + b;
            q.y = uv.y - f.x;
            b = sample(0,q.xy);
            a = a + b;
            q.x = uv.x + f.x;
            b = sample(0,q.xy);
            a = a + b;
            a;
        };
[RENDER_STATE]
    TEXTURE[0] Tex
    TextureCoordinate[0] TexCoo0
    ShadeMode Smooth
[END]
