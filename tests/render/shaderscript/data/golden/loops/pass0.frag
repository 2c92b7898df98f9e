vec4 step = vec4 ( 0.12500000,0.25000000,0.50000000,1.00000000 );
uniform vec4 LIMIT;


void main(void)
{
  
  vec4 r0;
  vec4 r1;
  
  r0 = gl_Color;
  for (int a0=0;a0<2;a0++)
  {
    for (int b1=0;b1<2;b1++)
    {
      for (int c2=0;c2<2;c2++)
      {
        for (int d3=0;d3<2;d3++)
        {
          r0.x = r0.x + step.x;
        }
      }
    }
  }
  while (r0.y<LIMIT.y)
  {
    r0.y = r0.y + step.y;
    if (r0.y>4.0)
    {
      break;
    }
  }
  for (int a0=0;a0<4;a0++)
  {
    if (r0.z>LIMIT.z)
    {
      continue;
    }
    r0.z = r0.z + step.z;
  }
  r1 = r0;
  gl_FragColor = r1;
}
