vec4 black = vec4 ( 0.00000000,0.00000000,0.00000000,1.00000000 );
uniform vec4 CUT;


void main(void)
{
  
  vec4 r0;
  vec4 r1;
  
  r0 = gl_Color;
  if (r0.a<0.0625)
  {
    discard;
  }
  if ((gl_TexCoord[0].x>CUT.x)&&(gl_TexCoord[0].y>CUT.y))
  {
    if (r0.r>=0.5)
    {
      r0 = black;
    }
    else
    {
      r0.g = 1.0;
    }
  }
  else
  {
    r0.b = 0.0;
  }
  r1 = r0;
  gl_FragColor = r1;
}
