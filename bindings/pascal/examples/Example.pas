program Example;

uses
  SysUtils, Quorvel;

var
  Smooth: TSingleArray;
  I: Integer;
begin
  Smooth := QuorvelFilter([100.0, 101.5, 101.0, 102.25, 103.0, 102.5], 20);
  for I := 0 to High(Smooth) do
    WriteLn(FloatToStrF(Smooth[I], ffGeneral, 9, 0));
end.
