

void main(void)
{
  
  vec4 r0;
  
  r0 = gl_Color;
  gl_FragColor = r0;
}
