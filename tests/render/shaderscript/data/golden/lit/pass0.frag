uniform sampler2D Tex;
vec4 halves = vec4 ( 0.50000000,0.50000000,0.50000000,1.00000000 );


void main(void)
{
  
  vec4 r0;
  vec4 r1;
  
  r0 = gl_Color * halves;
  for (int a0=0;a0<3;a0++)
  {
    r0.xyz = r0.xyz * halves.xyz;
  }
  if (r0.w<0.0625)
  {
    discard;
  }
  r1 = r0;
  if (r1.a<=0.502)
  {
    discard;
  }
  gl_FragColor = r1;
}
