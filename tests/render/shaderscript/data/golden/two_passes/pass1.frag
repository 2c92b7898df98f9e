vec4 bright = vec4 ( 1.50000000,1.50000000,1.50000000,1.00000000 );
uniform vec4 REFALPHA;

vec4 darken(vec4 c)
{
  vec4 r0;
  
  r0 = c * 0.5;
  return r0;
}



void main(void)
{
  
  vec4 r0;
  
  r0 = darken(gl_Color);
  if (r0.a<=0.502)
  {
    discard;
  }
  gl_FragColor = r0;
}
