// [MACROS] expanded in both stages, with locals and expression arguments.
[VERTEXFORMAT]
    XYZ DIFFUSE
[DEFINES]
    MATRIX MODEL;
    VECTOR OFFSET;
    PSCONST gain=2.0,2.0,2.0,1.0;
[MACROS]
    moved(v,o)
    {
        w = v + o;
        w;
    }
    square(x)
    {
        y = x * x;
        y;
    }
[TECHNIQUE]
[PASS0]
    [POSITION]
        p = moved(iPos, OFFSET*0.5);
        oPos = p *4 MODEL;
    [DIFFUSE]
        oDiffuse = square(iDiffuse);
    [SHADER]
        c = square(Diffuse * gain);
        Out = c;
[END]
