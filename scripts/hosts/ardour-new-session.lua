-- Creates an Ardour session with Grumlet as the instrument of a MIDI track fed by a chord
-- generator, plays it for two seconds, prints the track's peak level and saves the session.
AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:start(false)
local s = create_session(os.getenv("GRUMLET_SESSION"), "sess", 48000)
assert(s)
local found = nil
for p in ARDOUR.LuaAPI.list_plugins():iter() do
  if p.name == "Grumlet" then found = p end
end
assert(found, "Grumlet not listed")
local tl = s:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1), ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, found, nil, nil, 1, "Synth", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
local track = tl:front()
track:add_processor_by_index(ARDOUR.LuaAPI.new_luaproc(s, "Grumlet Test Notes"), 0, nil, true)
s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
local peak = -200
for i = 1, 40 do
  ARDOUR.LuaAPI.usleep(50000)
  -- A MIDI track's meter shows its MIDI channel first: the audio channels follow it.
  local meter = track:peak_meter()
  local midi = meter:input_streams():n_midi()
  for c = midi, midi + meter:input_streams():n_audio() - 1 do
    local m = meter:meter_level(c, ARDOUR.MeterType.MeterPeak)
    if m > peak then peak = m end
  end
end
print(string.format("track peak over 2 s: %.1f dBFS", peak))
s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(300000)
s:save_state("", false, false, false, false, false)
close_session()
quit()
