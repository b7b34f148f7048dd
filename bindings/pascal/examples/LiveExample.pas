program LiveExample;

uses
  SysUtils, Quorvel, QuorvelStream;

procedure Show(const Values: array of Single);
var
  I: Integer;
begin
  for I := 0 to High(Values) do
    WriteLn(FloatToStrF(Values[I], ffGeneral, 9, 0));
end;

var
  Stream: TQuorvelStream;
  Forming: Single;
  Image: TQuorvelStreamImage;
begin
  Stream := QuorvelStreamNew(20);
  Show(QuorvelStreamPush(Stream, [100.0, 101.5, 101.0]));  { the bars so far }
  Forming := QuorvelStreamPeek(Stream, 102.25);  { the bar still forming: Stream is unchanged }
  Show([Forming]);
  QuorvelStreamPush(Stream, 102.0);  { it closes at 102 ... }
  if QuorvelStreamAmend(Stream, 102.25) <> Forming then  { ... corrected to 102.25: what peek showed }
    Halt(1);
  Image := QuorvelStreamSave(Stream);  { 48 bytes, to keep or to go on elsewhere }
  Stream := QuorvelStreamLoad(Image);
  Show(QuorvelStreamPush(Stream, [103.0, 102.5]));
end.
