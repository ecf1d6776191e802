-- Creates an Ardour session with Grumlet on a MIDI track, switches "Extended" (parameter 0) on
-- from the host, sets Osc1.Level (parameter GRUMLET_PARAM) to a value that lies in the extended
-- range only, gives that parameter an automation lane that ends on the value (in Play mode, as a
-- lane recorded with "Extended" on), prints what the plug-in reads back and saves the session.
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
local proc = tl:front():nth_plugin(0)
assert(not proc:isnil(), "no plug-in on the track")
local param = tonumber(os.getenv("GRUMLET_PARAM"))
ARDOUR.LuaAPI.set_processor_param(proc, 0, 1.0)
local value = tonumber(os.getenv("GRUMLET_VALUE"))
ARDOUR.LuaAPI.set_processor_param(proc, param, value)
local al = ARDOUR.LuaAPI.plugin_automation(proc, param)
assert(not al:isnil(), "no automation list")
-- The lane starts a little higher and holds the value from a tenth of a second on: played back it
-- writes both values to the plug-in (a lane that only repeated the control's value would not).
al:add(Temporal.timepos_t(0), value + 0.05, false, true)
al:add(Temporal.timepos_t(4800), value, false, true)
al:add(Temporal.timepos_t(48000 * 10), value, false, true)
local ac = proc:to_automatable():automation_control(Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, param), false)
assert(not ac:isnil(), "no automation control")
ac:set_automation_state(ARDOUR.AutoState.Play)
print(string.format("before save: parameter 0 = %.6f", ARDOUR.LuaAPI.get_processor_param(proc, 0, true)))
print(string.format("before save: parameter %d = %.6f", param, ARDOUR.LuaAPI.get_processor_param(proc, param, true)))
print("saved", s:save_state("", false, false, false, false, false))
close_session()
quit()
