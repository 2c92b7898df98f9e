

void main(void)
{
  
  vec4 r0;
  
  r0 = gl_TexCoord[1];
  gl_FragColor = r0;
}
