// Replies of the diagnostics commands, with the keys the interface reads.

export interface RecentLogs {
  space_id: string
  generated_at: string
  minutes: number
  line_count: number
  lines: string[]
}

export interface NetworkPerformanceDiagnostics {
  platform?: string | null
  connection_type?: string | null
  active_interface?: string | null
  wifi_band?: string | null
  channel?: number | null
  channel_width_mhz?: number | null
  phy_mode?: string | null
  link_rate_mbps?: number | null
  signal_dbm?: number | null
  noise_dbm?: number | null
  signal_quality_percent?: number | null
  expected_throughput_mbps?: number | null
  performance_tier?: string | null
  bottleneck_severity?: string | null
  bottleneck?: string | null
  recommendation?: string | null
  estimated_multiplier?: string | null
  checked_at?: string | null
}

export interface DesktopEnvironmentCheck {
  platform?: string
  desktop_user_label?: string
  receiver_reachable?: boolean
  sleep_prevention_error?: string | null
  checked_at?: string
  [key: string]: unknown
}

export interface LogsExportResult {
  line_count: number
  [key: string]: unknown
}
