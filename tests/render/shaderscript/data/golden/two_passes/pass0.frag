vec4 bright = vec4 ( 1.50000000,1.50000000,1.50000000,1.00000000 );
uniform vec4 REFALPHA;

vec4 lighten(vec4 c)
{
  vec4 r0;
  
  r0 = c * bright;
  return r0;
}



void main(void)
{
  
  vec4 r0;
  
  r0 = lighten(gl_Color);
  if (r0.a<REFALPHA.x)
  {
    discard;
  }
  gl_FragColor = r0;
}
