vec4 halfGrey = vec4 ( 0.50000000,0.50000000,0.50000000,1.00000000 );

vec4 shade(vec4 c,float k)
{
  vec4 r0;
  
  r0 = c * k;
  if (r0.w>1.0)
  {
    r0.w = 1.0;
  }
  return r0;
}



void main(void)
{
  
  vec4 r0;
  vec4 r1;
  
  r0 = gl_Color * halfGrey;
  r1 = shade(r0,halfGrey.x);
  gl_FragColor = r1;
}
